/*
 * Hands a decoded document to a Python checker and brings back its verdict. checkSite writes the
 * document as JSON, builds one shell command from quoted words, runs it and waits, then reads the
 * log that caught the output. The directory must already exist, since nothing here creates it.
 */
#include "tests/support/site_check.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"

namespace norvo::test {
namespace {

// Every byte as the code point of the same value, so names and text keep
// their bytes whatever their character set.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    char buf[8];
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    }
    return out + "\"";
}

// What the checker needs of a decoded document.
std::string documentJson(const ReadDocument& d, const std::vector<std::string>& loaded) {
    std::ostringstream o;
    o << "{\"text\":" << jsonString(d.text) << ",\"firstPageStart\":" << d.firstPageStart
      << ",\"pageCount\":" << d.header.pageCount << ",\"pageEnds\":[";
    for (size_t i = 0; i < d.pageEnds.size(); ++i) o << (i ? "," : "") << d.pageEnds[i];
    o << "],\"links\":[";
    bool first = true;
    for (const LinkSpan& l : d.mergedLinks()) {
        o << (first ? "" : ",") << "[" << l.start << "," << l.length << "," << l.target << ","
          << (l.external() ? 1 : 0) << "]";
        first = false;
    }
    o << "]";
    // With no pages given the key is absent, which differs from an empty list.
    if (!loaded.empty()) {
        o << ",\"loaded\":[";
        for (size_t i = 0; i < loaded.size(); ++i) o << (i ? "," : "") << jsonString(loaded[i]);
        o << "]";
    }
    o << "}";
    return o.str();
}

}  // namespace

// Single quotes keep the shell from expanding anything. A quote inside the word closes the
// quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
void addShellWord(std::string* command, const std::string& word) {
    *command += " '";
    for (char c : word) {
        if (c == '\'') {
            *command += "'\\''";
        } else {
            *command += c;
        }
    }
    *command += '\'';
}

SiteReport checkSite(const ReadDocument& d, const SiteCheck& check, const std::string& dir) {
    const std::string json = dir + "/site.json", log = dir + "/check.log";
    writeFile(json, documentJson(d, check.loaded));
    std::string command = "/usr/bin/python3";
    addShellWord(&command, NORVO_SOURCE_DIR "/tests/support/check_site.py");
    if (check.linksOnly) command += " --links-only";
    for (const std::string& o : check.options) addShellWord(&command, o);
    addShellWord(&command, check.startPage);
    addShellWord(&command, json);
    command += " </dev/null >";
    addShellWord(&command, log);
    // This must follow the redirection to the log; placed before it, error output would not reach
    // the file.
    command += " 2>&1";
    const int status = std::system(command.c_str());
    return {status == 0, readFile(log)};
}

}  // namespace norvo::test
