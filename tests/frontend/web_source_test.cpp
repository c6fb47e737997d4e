// Web sources end to end: the program against a server the test starts on
// 127.0.0.1 (tests/frontend/web_server.py). Every run sends whatever is not
// for 127.0.0.1 to a proxy address on 127.0.0.1 that refuses connections,
// so nothing can leave the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/document_reader.h"
#include "tests/support/documents.h"
#include "tests/support/files.h"

extern char** environ;

namespace norvo::test {
namespace {

constexpr const char* kServer = NORVO_SOURCE_DIR "/tests/frontend/web_server.py";

std::string freshDirectory(const std::string& name) {
    std::string dir = ::testing::TempDir() + "norvo_web_" + name + "_" + std::to_string(::getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/tmp'").c_str());
    return dir;
}

int countOf(const std::string& text, const std::string& word) {
    int n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

// A server on 127.0.0.1 serving root, stopped with the test.
class Server {
public:
    Server(const std::string& root, const std::string& work, const std::string& cert = "",
           const std::string& key = "")
        : log_(work + "/server.log") {
        const std::string portFile = work + "/port";
        ::unlink(portFile.c_str());
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> a = {"python3",     kServer,  "--root", root,
                                          "--port-file", portFile, "--log",  log_};
            if (!cert.empty()) a.insert(a.end(), {"--cert", cert, "--key", key});
            std::vector<char*> argv;
            for (auto& s : a) argv.push_back(s.data());
            argv.push_back(nullptr);
            ::execvp("python3", argv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 200 && readFile(portFile).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port_ = readFile(portFile);
        EXPECT_FALSE(port_.empty()) << "the test server did not start";
    }
    ~Server() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string base(const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + port_ + "/";
    }
    // The paths asked for, in order, and the connections they came on.
    std::vector<std::string> paths() const { return column(1); }
    std::set<std::string> connections() const {
        auto c = column(0);
        return std::set<std::string>(c.begin(), c.end());
    }
    std::vector<std::string> agents() const { return column(2); }

private:
    std::vector<std::string> column(int n) const {
        std::vector<std::string> out;
        const std::string log = readFile(log_);
        size_t at = 0;
        while (at < log.size()) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            at = end + 1;
            for (int i = 0; i < n; ++i) line.erase(0, line.find(' ') + 1);
            out.push_back(n < 2 ? line.substr(0, line.find(' ')) : line);
        }
        return out;
    }
    std::string log_;
    std::string port_;
    pid_t pid_ = -1;
};

struct ProgramRun {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

// Starts the program in dir with args; the extra NAME=value entries join
// its environment. signalAfter > 0 sends that signal after so many ms.
ProgramRun runProgram(const std::string& dir, const std::vector<std::string>& args,
                      std::vector<std::string> env = {}, int signal = 0, int signalAfterMs = 0) {
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("proxy") != std::string::npos || name == "TMPDIR" || name == "CURL_CA_BUNDLE")
            continue;
        env.push_back(entry);
    }
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
        env.push_back(std::string(proxy) + "=http://127.0.0.1:9");
    env.push_back("no_proxy=127.0.0.1");
    env.push_back("TMPDIR=" + dir + "/tmp");
    env.push_back("SOURCE_DATE_EPOCH=1000000000");

    const auto start = std::chrono::steady_clock::now();
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        FILE* o = std::freopen(out.c_str(), "w", stdout);
        FILE* e = std::freopen(err.c_str(), "w", stderr);
        FILE* i = std::freopen("/dev/null", "r", stdin);
        if (o == nullptr || e == nullptr || i == nullptr) ::_exit(126);
        std::vector<std::string> a = {NORVO_CLI};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        ::execve(NORVO_CLI, argv.data(), envp.data());
        ::_exit(127);
    }
    if (signal != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(signalAfterMs));
        ::kill(pid, signal);
    }
    ProgramRun r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

// A small site: a start page linking to a page in a folder, a text page,
// a missing page and an image.
void writeSite(const std::string& root) {
    std::system(("mkdir -p '" + root + "/site/sub'").c_str());
    writeFile(root + "/site/index.html",
              "<html><head><title>Web Start</title></head><body><h1 id=top>Startword</h1>"
              "<a href=\"sub/b.html\">to b</a> <a href=\"notes.txt\">notes</a></body></html>");
    writeFile(root + "/site/sub/b.html", "<p>Bword <a href=\"../index.html\">back home</a></p>");
    writeFile(root + "/site/notes.txt", "Notesword <b>not markup</b>\n");
    writeFile(root + "/site/markup.html", "<p>Markword <b>bold</b></p>");
    writeFile(root + "/site/nomarkup", "Plainword   spaced   out");
}

class WebSource : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = freshDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        root_ = work_ + "/root";
        writeSite(root_);
    }
    void TearDown() override { std::system(("rm -rf '" + work_ + "'").c_str()); }
    // Nothing is left behind: no document, no working file, no temporary.
    void expectNothingLeft(const std::string& document) {
        EXPECT_FALSE(directoryEntries(work_).count(document)) << document;
        for (const auto& name : directoryEntries(work_)) EXPECT_NE(name.substr(0, 3), ".nv") << name;
        EXPECT_TRUE(directoryEntries(work_ + "/tmp").empty());
    }
    std::string work_, root_;
};

// A copy of a real manual read over http, links followed, is the document
// the files give, byte for byte; with -U, the same text once the
// addresses of the pages it lists are written as files.
TEST_F(WebSource, RealManualOverHttpIsTheDocumentOfItsFiles) {
    const std::string manual = "/usr/share/doc/diffutils";
    ASSERT_TRUE(directoryEntries(manual).count("index.html")) << "scripts/test-all installs diffutils-doc";
    std::system(("cp -r '" + manual + "' '" + root_ + "/manual'").c_str());
    Server server(root_, work_);
    const std::string web = server.base() + "manual/index.html";
    const std::string local = root_ + "/manual/index.html";

    ProgramRun fromFiles = runProgram(work_, {"-y", "-I", local, "files.pdb"});
    ProgramRun fromWeb = runProgram(work_, {"-y", "-I", web, "web.pdb"});
    ASSERT_NE(fromWeb.out.find("Conversion successfully completed."), std::string::npos)
        << fromWeb.out << fromWeb.err;
    const std::string files = readFile(work_ + "/files.pdb"), webDoc = readFile(work_ + "/web.pdb");
    EXPECT_GT(files.size(), 100000u);
    EXPECT_TRUE(files == webDoc) << files.size() << " bytes from the files, " << webDoc.size()
                                 << " from the web";

    // Every page once, robots.txt once, on one kept connection, as NorvoC32.
    const auto paths = server.paths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_EQ(countOf(readFile(work_ + "/server.log"), " /robots.txt "), 1);
    EXPECT_GT(paths.size(), 20u);
    EXPECT_LE(server.connections().size(), 3u) << paths.size() << " requests";
    for (const auto& agent : server.agents()) EXPECT_EQ(agent, "NorvoC32/2.55");

    runProgram(work_, {"-y", "-U", local, "files.pdb"});
    runProgram(work_, {"-y", "-U", web, "web.pdb"});
    ReadDocument a = readDocument(readFile(work_ + "/files.pdb")),
                 b = readDocument(readFile(work_ + "/web.pdb"));
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    std::string asFiles = b.text;
    for (size_t at; (at = asFiles.find(server.base())) != std::string::npos;)
        asFiles.replace(at, server.base().size(), root_ + "/");
    EXPECT_TRUE(asFiles == a.text);
}

// A redirected start page is read at its final address: its relative links
// resolve there, and links to the address asked for and to the final one
// reach the one page, which is fetched once. The name and title come from
// the address asked for and the page fetched.
TEST_F(WebSource, RedirectsLeadToTheFinalAddress) {
    writeFile(root_ + "/site/sub/b.html",
              "<p>Bword <a href=\"../index.html\">back home</a> <a href=\"/redirect/2/site/index.html\">back "
              "again</a></p>");
    Server server(root_, work_);
    ProgramRun r = runProgram(work_, {"-y", "-U", server.base() + "redirect/3/site/index.html"});
    ASSERT_NE(r.out.find("Conversion successfully completed."), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Destination : index.pdb\n"), std::string::npos);
    EXPECT_NE(r.out.find("Title       : Web Start\n"), std::string::npos);
    ReadDocument d = readDocument(readFile(work_ + "/index.pdb"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(countOf(d.text, "Startword"), 1);
    EXPECT_EQ(countOf(d.text, "Bword"), 1);
    EXPECT_EQ(d.find("Unresolved Links"), std::string::npos) << d.text;
    ASSERT_TRUE(d.linkOver("home") != nullptr && d.linkOver("again") != nullptr);
    EXPECT_EQ(d.linkOver("home")->target, 0u);
    EXPECT_EQ(d.linkOver("again")->target, 0u);
    EXPECT_EQ(d.find("Startword"), 1u);  // after the heading's line break
    // Asked for at the end of the start's redirects and of the other
    // link's; the link to the final address itself is not asked for.
    EXPECT_EQ(countOf(readFile(work_ + "/server.log"), " /site/index.html "), 2);

    // Eleven redirects are one too many.
    ProgramRun tooMany = runProgram(work_, {"-y", server.base() + "redirect/11/site/index.html", "x.pdb"});
    EXPECT_NE(tooMany.out.find("Error: Failed to open source file"), std::string::npos) << tooMany.out;
    EXPECT_NE(tooMany.err.find("redirect"), std::string::npos) << tooMany.err;
}

// The response decides the type where the name cannot; the name's ".txt"
// still makes a text.
TEST_F(WebSource, TheDeclaredTypeDecidesWhereTheNameCannot) {
    Server server(root_, work_);
    struct Case {
        std::string path, expected;
    } cases[] = {
        {"typed/text/plain/site/markup.html", "Markword <b>bold</b>"},  // text, though it has markup
        {"typed/text/html/site/nomarkup", "Plainword spaced out"},      // HTML, though it has none
        {"typed/text/html/site/notes.txt", "Notesword <b>not markup</b>"},
        {"site/markup.html", "Markword bold"},
    };
    for (const Case& c : cases) {
        ProgramRun r = runProgram(work_, {"-y", server.base() + c.path, "out.pdb"});
        ReadDocument d = readDocument(readFile(work_ + "/out.pdb"));
        ASSERT_EQ(d.error, "") << c.path << r.out << r.err;
        EXPECT_NE(d.text.find(c.expected), std::string::npos) << c.path << ": " << d.text;
    }
}

// gzip-encoded and chunked responses give the document of plain ones, the
// whole site through them (relative links keep the way in).
TEST_F(WebSource, GzipAndChunkedResponsesReadAsPlainOnes) {
    Server server(root_, work_);
    runProgram(work_, {"-y", server.base() + "site/index.html", "plain.pdb"});
    const std::string plain = readFile(work_ + "/plain.pdb");
    ASSERT_FALSE(plain.empty());
    for (const char* way : {"gzip", "chunked"}) {
        ProgramRun r = runProgram(work_, {"-y", server.base() + way + "/site/index.html", "out.pdb"});
        EXPECT_TRUE(readFile(work_ + "/out.pdb") == plain) << way << r.out << r.err;
        EXPECT_NE(readFile(work_ + "/server.log").find(std::string(" /") + way + "/site/sub/b.html "),
                  std::string::npos);
    }
}

// A start page that fails ends the run like a missing source, with the
// reason on standard error and nothing left behind.
TEST_F(WebSource, AStartPageThatFailsIsAMissingSource) {
    Server server(root_, work_);
    struct Case {
        std::string path, reason;
    } cases[] = {
        {"status/404", "HTTP status 404"},        {"status/500", "HTTP status 500"},
        {"big", "larger than 64 MB; skipped"},    {"biglength", "larger than 64 MB; skipped"},
        {"site/missing.html", "HTTP status 404"},
    };
    for (const Case& c : cases) {
        const std::string address = server.base() + c.path;
        ProgramRun r = runProgram(work_, {"-y", address, "out.pdb"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Error: Failed to open source file " + address + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "norvoc32: " + address + ": " + c.reason + "\n");
        expectNothingLeft("out.pdb");
    }
}

// Linked pages that fail are skipped like missing files: listed among the
// unresolved links, each reason printed; a server that never answers is
// given up after 60 s.
TEST_F(WebSource, LinkedPagesThatFailAreSkippedAndListed) {
    writeFile(root_ + "/site/bad.html",
              "<p>Badword <a href=\"/status/404\">a</a> <a href=\"/status/500\">b</a> <a href=\"/big\">c</a> "
              "<a href=\"/hang\">d</a> <a href=\"/redirect/11/x\">e</a></p>");
    Server server(root_, work_);
    ProgramRun r = runProgram(work_, {"-y", "-U", "-d1", server.base() + "site/bad.html", "out.pdb"});
    ASSERT_NE(r.out.find("Conversion successfully completed."), std::string::npos) << r.out << r.err;
    EXPECT_GT(r.seconds, 59);
    EXPECT_LT(r.seconds, 80);
    ReadDocument d = readDocument(readFile(work_ + "/out.pdb"));
    ASSERT_EQ(d.error, "");
    const size_t list = d.find("Unresolved Links");
    ASSERT_NE(list, std::string::npos);
    for (const char* path : {"status/404", "status/500", "big", "hang", "redirect/11/x"}) {
        EXPECT_NE(d.find(server.base() + path, list), std::string::npos) << path;
        EXPECT_NE(r.err.find("norvoc32: " + server.base() + path + ": "), std::string::npos) << path << r.err;
    }
    EXPECT_NE(r.err.find("timed out"), std::string::npos) << r.err;
}

// A run that follows links keeps out of what robots.txt forbids NorvoC32
// or every agent; a run of the start page alone never asks for it.
TEST_F(WebSource, RobotsTxtIsHonouredWhenLinksAreFollowed) {
    Server server(root_, work_);
    struct Case {
        std::string robots;
        bool bAllowed;
    } cases[] = {
        {"User-agent: *\nDisallow: /site/sub/\n", false},
        {"User-agent: Other\nDisallow: /\n\nUser-agent: *\nDisallow: /site/s*/b.html$\n", false},
        {"User-agent: NorvoC32\nAllow: /site/sub/b\nDisallow: /site/\n\nUser-agent: *\nDisallow: /\n", true},
        {"User-agent: *\nDisallow:\n", true},
    };
    for (const Case& c : cases) {
        writeFile(root_ + "/robots.txt", c.robots);
        std::system(("rm -f '" + work_ + "/server.log'").c_str());
        ProgramRun r = runProgram(work_, {"-y", "-U", server.base() + "site/index.html", "out.pdb"});
        ReadDocument d = readDocument(readFile(work_ + "/out.pdb"));
        ASSERT_EQ(d.error, "") << r.out;
        EXPECT_EQ(d.find("Bword") != std::string::npos, c.bAllowed) << c.robots;
        EXPECT_EQ(readFile(work_ + "/server.log").find("/site/sub/b.html") != std::string::npos, c.bAllowed);
        EXPECT_EQ(r.err.find("sub/b.html: forbidden by the site's robots.txt") != std::string::npos,
                  !c.bAllowed)
            << r.err;
    }
    std::system(("rm -f '" + work_ + "/server.log'").c_str());
    runProgram(work_, {"-y", "-d0", server.base() + "site/index.html", "out.pdb"});
    EXPECT_EQ(readFile(work_ + "/server.log").find("robots.txt"), std::string::npos);
}

// https with a certificate made here: accepted when CURL_CA_BUNDLE names
// it, refused against the system's store.
TEST_F(WebSource, HttpsVerifiesTheCertificate) {
    const std::string cert = work_ + "/cert.pem", key = work_ + "/key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                           key + "' -out '" + cert + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    Server server(root_, work_, cert, key);
    const std::string start = server.base("https") + "site/index.html";
    ProgramRun trusted = runProgram(work_, {"-y", start, "out.pdb"}, {"CURL_CA_BUNDLE=" + cert});
    ASSERT_NE(trusted.out.find("Conversion successfully completed."), std::string::npos)
        << trusted.out << trusted.err;
    ReadDocument d = readDocument(readFile(work_ + "/out.pdb"));
    EXPECT_NE(d.find("Bword"), std::string::npos);

    ProgramRun untrusted = runProgram(work_, {"-y", start, "no.pdb"});
    EXPECT_NE(untrusted.out.find("Error: Failed to open source file"), std::string::npos);
    EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;
    expectNothingLeft("no.pdb");
}

// A signal cancels a fetch at once; kill -9 in the middle of one leaves no
// file anywhere.
TEST_F(WebSource, CancelAndKillDuringAFetchLeaveNothing) {
    writeFile(root_ + "/site/slow.html", "<p>Slowword <a href=\"/hang\">never</a></p>");
    Server server(root_, work_);
    ProgramRun canceled = runProgram(work_, {"-y", server.base() + "hang", "out.pdb"}, {}, SIGTERM, 1500);
    EXPECT_NE(canceled.out.find("Conversion canceled."), std::string::npos) << canceled.out << canceled.err;
    EXPECT_LT(canceled.seconds, 3);
    EXPECT_EQ(canceled.err, "");
    expectNothingLeft("out.pdb");

    ProgramRun linked =
        runProgram(work_, {"-y", server.base() + "site/slow.html", "out.pdb"}, {}, SIGINT, 1500);
    EXPECT_NE(linked.out.find("Conversion canceled."), std::string::npos) << linked.out;
    expectNothingLeft("out.pdb");

    writeFile(work_ + "/out.pdb", "earlier");
    ProgramRun killed =
        runProgram(work_, {"-y", server.base() + "site/slow.html", "out.pdb"}, {}, SIGKILL, 1500);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_EQ(readFile(work_ + "/out.pdb"), "earlier");
    EXPECT_EQ(directoryEntries(work_),
              (std::set<std::string>{"out.pdb", "port", "root", "server.log", "stderr", "stdout", "tmp"}));
    EXPECT_TRUE(directoryEntries(work_ + "/tmp").empty());
}

}  // namespace
}  // namespace norvo::test
