// Web addresses for the console host: fetching an http or https address
// into a file the engine reads like any other.
//
// A fetch asks for the address with libcurl and writes the response body,
// decoded (gzip, deflate and the like are asked for and undone; chunked
// bodies are joined), into a temporary file that has no name, so nothing of
// it survives the process however that process ends. The handle the engine
// gets is a platform-layer handle on that file (its own position, read
// only); describe tells the engine the declared Content-Type and the final
// address after redirects.
//
// One session serves the whole run: one connection is kept and reused, one
// request runs at a time, and the last response is kept, so opening the
// same address again (the title rules and then the conversion open the
// source) does not ask the server again.
//
// Each request:
//   - sends the User-Agent "NorvoC32/2.55", no cookies and no credentials
//     (a user name and password in the address are dropped);
//   - follows at most 10 redirects, to http and https addresses only;
//   - gives up when the connection is not made within 15 s, when the whole
//     response takes more than 60 s, or when the body passes 64 MB (it is
//     then skipped whole);
//   - verifies TLS certificates against the system's store, or against the
//     file CURL_CA_BUNDLE names when that is set;
//   - honours the proxy variables libcurl reads (http_proxy, no_proxy, ...);
//   - stops at once, with nothing kept, when the cancel watch sees ESC or a
//     signal.
// A response with an error status (400 or above, or any status outside
// 200-299 that is final) is a failure like a missing file.
//
// In a run that follows links, every address but the start address is
// first checked against its site's robots.txt (fetched once per scheme,
// host and port) for the agent "NorvoC32", else "*": the longest matching
// Allow or Disallow rule decides, Allow winning a tie, with "*" and "$" in
// rules understood. A robots.txt that does not exist (status 400-499)
// allows everything; one that cannot be fetched (a server error, no
// answer) forbids the site.
//
// Every failure but a cancel prints "norvoc32: address: reason" on
// standard error once, when it happens.
#pragma once

#include <string>

#include "engine/core/host.h"

namespace norvo {

// Sets up the run: whether robots.txt is honoured (a run that follows
// links), and the address the user named, which robots.txt does not stop.
void configureWebFetch(bool followsLinks, const std::string& startAddress);

// The open slot for a web address (mode 0 only): a handle on the fetched
// body, or null when the fetch failed or was cancelled.
FileHandle webOpen(const char* address);

// The describe slot: the origin of a handle from webOpen; 0 for any other.
int webDescribe(FileHandle h, HandleOrigin* origin);

// Forgets a handle from webOpen as it is closed (any handle may be given).
void webForget(FileHandle h);

// true once a fetch was stopped by a cancel.
bool webFetchCanceled();

}  // namespace norvo
