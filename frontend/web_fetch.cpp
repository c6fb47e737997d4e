// The web session of the console host (see web_fetch.h).
//
// A transfer runs on a multi handle that is polled every 100 ms, so that the
// cancel watch is asked between polls and a cancel stops the transfer
// within that time whatever the server does. The one easy handle is reused
// for every request, which keeps its connection (and TLS session) open for
// the next request to the same server.
//
// REFERENCES: RFC 9309 (robots.txt), RFC 9110 (HTTP semantics).

#include "frontend/web_fetch.h"

// The calls go through a table filled from the library at run time, so
// the macros that check option types do not apply.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frontend/cancel_watch.h"
#include "frontend/platform_posix.h"
#include "frontend/transcript.h"

namespace norvo {

namespace {

// libcurl is loaded when the first web address is met, not when the
// program starts: a run that converts files does not pay for loading it and
// the thirty libraries it brings (about 10 ms a run). Null pointers when it
// cannot be loaded; every fetch then fails with that reason.
struct CurlLibrary {
    bool loaded = false;
    CURLcode (*global_init)(long);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    void (*free)(void*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

template <typename F>
bool bind(void* library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(::dlsym(library, name));
    return *slot != nullptr;
}

CurlLibrary loadCurl() {
    CurlLibrary c;
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return c;
    c.loaded = bind(h, "curl_global_init", &c.global_init) &&
               bind(h, "curl_global_cleanup", &c.global_cleanup) && bind(h, "curl_easy_init", &c.easy_init) &&
               bind(h, "curl_easy_cleanup", &c.easy_cleanup) && bind(h, "curl_easy_setopt", &c.easy_setopt) &&
               bind(h, "curl_easy_getinfo", &c.easy_getinfo) &&
               bind(h, "curl_easy_strerror", &c.easy_strerror) && bind(h, "curl_free", &c.free) &&
               bind(h, "curl_multi_init", &c.multi_init) && bind(h, "curl_multi_cleanup", &c.multi_cleanup) &&
               bind(h, "curl_multi_add_handle", &c.multi_add_handle) &&
               bind(h, "curl_multi_remove_handle", &c.multi_remove_handle) &&
               bind(h, "curl_multi_perform", &c.multi_perform) && bind(h, "curl_multi_poll", &c.multi_poll) &&
               bind(h, "curl_multi_info_read", &c.multi_info_read) && bind(h, "curl_url", &c.url) &&
               bind(h, "curl_url_cleanup", &c.url_cleanup) && bind(h, "curl_url_get", &c.url_get) &&
               bind(h, "curl_url_set", &c.url_set);
    return c;
}

const CurlLibrary& curl() {
    static const CurlLibrary library = loadCurl();
    return library;
}

constexpr const char* kUserAgent = "NorvoC32/" NORVO_VERSION;
constexpr const char* kRobotsAgent = "norvoc32";  // the product token, folded
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kResponseTimeoutSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr curl_off_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr size_t kMaxRobotsBytes = 512 * 1024;  // of a robots.txt, the part that is read
constexpr int kPollMilliseconds = 100;

std::string folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// Bytes a URL may not hold as they are (controls, space, and everything
// outside ASCII, as pages write them in links) become %XX escapes.
std::string escapeUnsafeBytes(const char* address) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(address); *p != 0; ++p) {
        if (*p <= 0x20 || *p >= 0x7F) {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// ---- robots.txt ---------------------------------------------------------------

struct RobotRule {
    std::string pattern;
    bool allow;
};

struct RobotRules {
    bool forbidAll = false;  // the file could not be fetched
    std::vector<RobotRule> rules;
};

// Whether path matches a rule's pattern: "*" matches any run of bytes, a
// final "$" anchors the pattern at the end of the path; the pattern is
// otherwise a prefix.
bool patternMatches(const std::string& rule, const std::string& path) {
    std::string pattern = rule;
    const bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.pop_back();
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        const size_t star = pattern.find('*', from);
        pieces.push_back(pattern.substr(from, star == std::string::npos ? std::string::npos : star - from));
        if (star == std::string::npos) break;
        from = star + 1;
    }
    if (path.compare(0, pieces[0].size(), pieces[0]) != 0) return false;
    if (pieces.size() == 1) return !anchored || path.size() == pieces[0].size();
    size_t at = pieces[0].size();
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = path.find(pieces[i], at);
        if (at == std::string::npos) return false;
        at += pieces[i].size();
    }
    const std::string& last = pieces.back();
    if (anchored)
        return path.size() >= at + last.size() &&
               path.compare(path.size() - last.size(), last.size(), last) == 0;
    return path.find(last, at) != std::string::npos;
}

// The rules of the groups for this program's agent, else of the "*" groups.
RobotRules parseRobots(const std::string& text) {
    struct Group {
        bool ours = false, star = false;
        std::vector<RobotRule> rules;
    };
    std::vector<Group> groups;
    bool collectingAgents = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string field = folded(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (field == "user-agent") {
            if (!collectingAgents) groups.emplace_back();
            collectingAgents = true;
            const std::string token = folded(value.substr(0, value.find_first_of("/ \t")));
            if (token == kRobotsAgent) groups.back().ours = true;
            if (token == "*") groups.back().star = true;
        } else if (field == "allow" || field == "disallow") {
            collectingAgents = false;
            if (groups.empty() || value.empty()) continue;  // an empty Disallow forbids nothing
            groups.back().rules.push_back({value, field == "allow"});
        } else {
            collectingAgents = false;  // Sitemap, Crawl-delay, ...: not ours to follow
        }
        if (end == text.size()) break;
    }
    RobotRules chosen;
    for (bool wantOurs : {true, false}) {
        for (const Group& g : groups)
            if (wantOurs ? g.ours : g.star)
                chosen.rules.insert(chosen.rules.end(), g.rules.begin(), g.rules.end());
        bool any = false;
        for (const Group& g : groups) any = any || (wantOurs ? g.ours : g.star);
        if (any) break;
    }
    return chosen;
}

bool robotsAllow(const RobotRules& r, const std::string& path) {
    if (path == "/robots.txt") return true;
    if (r.forbidAll) return false;
    const RobotRule* best = nullptr;
    for (const RobotRule& rule : r.rules) {
        if (!patternMatches(rule.pattern, path)) continue;
        if (best == nullptr || rule.pattern.size() > best->pattern.size() ||
            (rule.pattern.size() == best->pattern.size() && rule.allow && !best->allow))
            best = &rule;
    }
    return best == nullptr || best->allow;
}

// ---- Addresses ----------------------------------------------------------------

// What a request needs of an address: the URL to ask for (without user
// name, password or fragment), the key of its site's robots.txt, the path
// with query that robots.txt rules match, and the robots.txt URL.
struct Target {
    std::string url;
    std::string origin;
    std::string pathAndQuery;
    std::string robotsUrl;
};

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl().url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
    std::string s(text);
    curl().free(text);
    return s;
}

bool parseTarget(const char* address, Target* t, std::string* reason) {
    if (!curl().loaded) {
        *reason = "libcurl (libcurl.so.4) could not be loaded";
        return false;
    }
    CURLU* u = curl().url();
    if (u == nullptr) {
        *reason = "out of memory";
        return false;
    }
    const std::string escaped = escapeUnsafeBytes(address);
    bool ok = curl().url_set(u, CURLUPART_URL, escaped.c_str(), 0) == CURLUE_OK;
    if (ok) {
        curl().url_set(u, CURLUPART_USER, nullptr, 0);
        curl().url_set(u, CURLUPART_PASSWORD, nullptr, 0);
        curl().url_set(u, CURLUPART_OPTIONS, nullptr, 0);
        curl().url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
        t->url = urlPart(u, CURLUPART_URL);
        const std::string query = urlPart(u, CURLUPART_QUERY);
        t->pathAndQuery = urlPart(u, CURLUPART_PATH) + (query.empty() ? "" : "?" + query);
        t->origin = folded(urlPart(u, CURLUPART_SCHEME)) + "://" + folded(urlPart(u, CURLUPART_HOST)) + ":" +
                    urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        curl().url_set(u, CURLUPART_QUERY, nullptr, 0);
        ok = curl().url_set(u, CURLUPART_PATH, "/robots.txt", 0) == CURLUE_OK;
        t->robotsUrl = urlPart(u, CURLUPART_URL);
        ok = ok && !t->url.empty() && !t->robotsUrl.empty();
    }
    curl().url_cleanup(u);
    if (!ok) *reason = "not a web address that can be fetched";
    return ok;
}

// ---- Transfers ----------------------------------------------------------------

// A finished request: the body in an unnamed file (fd), or why there is none.
struct Response {
    int fd = -1;
    long status = 0;  // the final HTTP status, 0 when none came
    std::string contentType;
    std::string finalAddress;
    std::string failure;  // empty when the body is there
    bool canceled = false;

    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    Response(Response&& o) noexcept { *this = std::move(o); }
    Response& operator=(Response&& o) noexcept {
        if (this != &o) {
            release();
            fd = o.fd;
            o.fd = -1;
            status = o.status;
            contentType = std::move(o.contentType);
            finalAddress = std::move(o.finalAddress);
            failure = std::move(o.failure);
            canceled = o.canceled;
        }
        return *this;
    }
    ~Response() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Where the body goes while it arrives.
struct Sink {
    int fd;
    curl_off_t size = 0;
    bool tooLarge = false;
    int error = 0;
};

size_t onBody(char* data, size_t one, size_t count, void* user) {
    Sink* s = static_cast<Sink*>(user);
    const size_t total = one * count;
    if (s->size + static_cast<curl_off_t>(total) > kMaxBodyBytes) {
        s->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    while (done < total) {
        const ssize_t n = ::write(s->fd, data + done, total - done);
        if (n < 0 && errno == EINTR && !cancelSignalArrived()) continue;
        if (n <= 0) {
            s->error = n < 0 ? errno : ENOSPC;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    s->size += static_cast<curl_off_t>(total);
    return total;
}

class Session {
public:
    Session() {
        if (!curl().loaded) return;
        curl().global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl().multi_init();
        easy_ = curl().easy_init();
        if (easy_ == nullptr) return;
        curl().easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
        curl().easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl().easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl().easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl().easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl().easy_setopt(easy_, CURLOPT_TIMEOUT, kResponseTimeoutSeconds);
        curl().easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, kMaxBodyBytes);
        curl().easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can undo
        curl().easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
        curl().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy_, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &onBody);
        curl().easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
        const char* bundle = std::getenv("CURL_CA_BUNDLE");
        if (bundle != nullptr && bundle[0] != 0) curl().easy_setopt(easy_, CURLOPT_CAINFO, bundle);
    }
    ~Session() {
        if (!curl().loaded) return;
        if (easy_ != nullptr) curl().easy_cleanup(easy_);
        if (multi_ != nullptr) curl().multi_cleanup(multi_);
        curl().global_cleanup();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Response get(const std::string& url);

    std::map<std::string, RobotRules> robots;  // by origin
    bool followsLinks = false;
    std::string startAddress;
    bool canceled = false;
    // The last response, by the address it was asked for.
    std::string lastAddress;
    Response last;
    std::map<FileHandle, HandleOrigin> origins;

private:
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {};
};

// The session, made on first use: a run without web addresses never sets
// up the web library.
Session* active = nullptr;

Session& session() {
    static Session s;
    active = &s;
    return s;
}

Response Session::get(const std::string& url) {
    Response r;
    if (cancelRequested()) {
        r.canceled = true;
        r.failure = "fetch canceled";
        return r;
    }
    if (easy_ == nullptr || multi_ == nullptr) {
        r.failure = "the web library could not be set up";
        return r;
    }
    r.fd = openUnnamedFile(temporaryDirectory());
    if (r.fd < 0) {
        r.failure = std::string("temporary file: ") + std::strerror(errno);
        return r;
    }
    Sink sink{r.fd};
    error_[0] = 0;
    curl().easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl().easy_setopt(easy_, CURLOPT_WRITEDATA, &sink);

    CURLcode result = CURLE_OK;
    bool finished = false;
    if (curl().multi_add_handle(multi_, easy_) != CURLM_OK) {
        r.failure = "the request could not be started";
        return r;
    }
    for (;;) {
        int running = 0;
        if (curl().multi_perform(multi_, &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* m = curl().multi_info_read(multi_, &queued)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
                result = m->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        if (cancelRequested()) {
            r.canceled = true;
            break;
        }
        curl().multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }
    curl().multi_remove_handle(multi_, easy_);
    curl().easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);

    curl().easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
    if (r.canceled || cancelRequested()) {
        r.canceled = true;
        r.failure = "fetch canceled";
    } else if (!finished) {
        r.failure = "the request could not be run";
    } else if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        r.failure = "larger than 64 MB; skipped";
    } else if (sink.error != 0) {
        r.failure = std::string("temporary file: ") + std::strerror(sink.error);
    } else if (result == CURLE_HTTP_RETURNED_ERROR ||
               (result == CURLE_OK && (r.status < 200 || r.status > 299))) {
        r.failure = "HTTP status " + std::to_string(r.status);
    } else if (result != CURLE_OK) {
        r.failure = error_[0] != 0 ? std::string(error_) : std::string(curl().easy_strerror(result));
    }
    if (!r.failure.empty()) {
        r.release();
        return r;
    }
    char* type = nullptr;
    if (curl().easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        r.contentType = type;
    char* final = nullptr;
    if (curl().easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &final) == CURLE_OK && final != nullptr)
        r.finalAddress = final;
    return r;
}

bool failuresDeferred = false;

void printFailure(const char* address, const std::string& reason) {
    if (failuresDeferred) {
        noteSystemFailure(address, reason);
        return;
    }
    std::fflush(stdout);
    std::fflush(transcript());  // the progress shown so far comes first
    std::fprintf(stderr, "norvoc32: %s: %s\n", address, reason.c_str());
}

// The robots.txt rules of the target's site, fetched the first time; null
// when that fetch was cancelled (nothing is kept for the site then).
const RobotRules* robotsFor(Session& s, const Target& t) {
    auto found = s.robots.find(t.origin);
    if (found != s.robots.end()) return &found->second;
    Response r = s.get(t.robotsUrl);
    if (r.canceled) return nullptr;
    RobotRules rules;
    if (r.failure.empty()) {
        std::string text(kMaxRobotsBytes, '\0');
        const ssize_t n = ::pread(r.fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        rules = parseRobots(text);
    } else {
        // A missing file (a client error status) has no rules; a site
        // whose file cannot be had is not to be visited.
        rules.forbidAll = !(r.status >= 400 && r.status <= 499);
    }
    return &s.robots.emplace(t.origin, rules).first->second;
}

// Fetches address into a response: robots.txt first, when it applies.
Response fetch(Session& s, const char* address) {
    Response r;
    Target t;
    if (!parseTarget(address, &t, &r.failure)) return r;
    if (s.followsLinks && s.startAddress != address) {
        const RobotRules* rules = robotsFor(s, t);
        if (rules == nullptr) {
            r.canceled = true;
            r.failure = "fetch canceled";
            return r;
        }
        if (!robotsAllow(*rules, t.pathAndQuery)) {
            r.failure = "forbidden by the site's robots.txt";
            return r;
        }
    }
    return s.get(t.url);
}

}  // namespace

void configureWebFetch(bool followsLinks, const std::string& startAddress) {
    Session& s = session();
    s.followsLinks = followsLinks;
    s.startAddress = startAddress;
}

FileHandle webOpen(const char* address) {
    Session& s = session();
    // A failure is kept like a body: the same address is not asked for (or
    // reported) twice in a row, and a cancelled fetch stays cancelled.
    if (s.lastAddress != address) {
        s.lastAddress = address;
        s.last = fetch(s, address);
        if (s.last.canceled) s.canceled = true;
        // A cancel is the user's own doing; the run's message says it.
        if (!s.last.failure.empty() && !s.last.canceled) printFailure(address, s.last.failure);
    }
    if (s.last.fd < 0) return nullptr;
    // A handle of its own on the body: its own position, read only.
    const std::string path = "/proc/self/fd/" + std::to_string(s.last.fd);
    FileHandle h = posixOpen(nullptr, path.c_str(), OpenExisting);
    if (h == nullptr) return nullptr;
    HandleOrigin& o = s.origins[h];
    std::snprintf(o.contentType, sizeof o.contentType, "%s", s.last.contentType.c_str());
    std::snprintf(o.finalAddress, sizeof o.finalAddress, "%s", s.last.finalAddress.c_str());
    return h;
}

int webDescribe(FileHandle h, HandleOrigin* origin) {
    if (active == nullptr) return 0;
    auto found = active->origins.find(h);
    if (found == active->origins.end()) return 0;
    *origin = found->second;
    return 1;
}

void webForget(FileHandle h) {
    if (active != nullptr) active->origins.erase(h);
}

void deferWebFailures(bool defer) { failuresDeferred = defer; }

bool webFetchCanceled() { return active != nullptr && active->canceled; }

}  // namespace norvo
