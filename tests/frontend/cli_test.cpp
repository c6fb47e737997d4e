// The program end to end: the real binary, run in a fresh directory with
// standard input from a pipe, /dev/null or a pseudo-terminal, its standard
// output captured exactly.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "tests/support/documents.h"

extern char** environ;

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Standard error without the summary line that ends a finished conversion
// ("norvoc32: book.pdb: 20.0 kB of text in 532 bytes").
std::string beforeSummary(const std::string& errors) {
    if (errors.empty() || errors.back() != '\n') return errors;
    const size_t cut = errors.size() >= 2 ? errors.rfind('\n', errors.size() - 2) : std::string::npos;
    const size_t start = cut == std::string::npos ? 0 : cut + 1;
    const std::string last = errors.substr(start);
    const bool summary =
        last.rfind("norvoc32: ", 0) == 0 && (last.find(" of text in ") != std::string::npos ||
                                             endsWith(last, " bytes\n") || endsWith(last, "B\n"));
    return summary ? errors.substr(0, start) : errors;
}

// How the program's standard input is connected.
enum class Input { DevNull, Pipe, Terminal };

struct RunOptions {
    Input input = Input::DevNull;
    std::string inputText;         // written to the pipe, which is then closed
    bool keepInputOpen = false;    // the test writes to the pipe itself
    rlim_t fileSizeLimit = 0;      // RLIMIT_FSIZE for the program; 0 = none
    rlim_t addressSpaceLimit = 0;  // RLIMIT_AS for the program; 0 = none
    bool removeWorkingDirectory = false;
    std::vector<std::string> environment;  // NAME=value entries added to the program's
    bool outputToTerminal = false;         // with Input::Terminal: standard output too
    uid_t user = 0;                        // run as this user when not 0 (needs root)
    std::vector<int> closed;               // standard descriptors the program starts without
    std::string outputFile;                // standard output is this file instead of the pipe
    int stalledOutput = -1;                // standard output is this descriptor (a full pipe)
};

// One run of the program.
class Cli {
public:
    Cli(const std::string& work, const std::string& tmp, const std::vector<std::string>& args,
        const RunOptions& o) {
        int out[2], in[2] = {-1, -1};
        EXPECT_EQ(pipe(out), 0);
        std::string slaveName;
        if (o.input == Input::Pipe) {
            EXPECT_EQ(pipe(in), 0);
        }
        if (o.input == Input::Terminal) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master_, 0);
            EXPECT_EQ(grantpt(master_), 0);
            EXPECT_EQ(unlockpt(master_), 0);
            slaveName = ptsname(master_);
            slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
            EXPECT_GE(slave_, 0);
            if (o.outputToTerminal) {
                // Output as written, and no echo of what the test types.
                struct termios t {};
                tcgetattr(slave_, &t);
                t.c_oflag &= static_cast<tcflag_t>(~OPOST);
                t.c_lflag &= static_cast<tcflag_t>(~ECHO);
                tcsetattr(slave_, TCSANOW, &t);
            }
        }

        // Everything the child needs is made before fork.
        errorsPath = work.substr(0, work.rfind('/')) + "/stderr";
        std::string cli = NORVO_CLI;
        std::vector<std::string> argStore{cli};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The entries given come first, so that they win over the defaults.
        std::vector<std::string> envStore = o.environment;
        envStore.push_back("TMPDIR=" + tmp);
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "SOURCE_DATE_EPOCH=", 18) != 0)
                envStore.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(work.c_str()) != 0) _exit(120);
            if (o.removeWorkingDirectory && rmdir(work.c_str()) != 0) _exit(121);
            int stdinFd;
            if (o.input == Input::DevNull) {
                stdinFd = ::open("/dev/null", O_RDONLY);
            } else if (o.input == Input::Pipe) {
                stdinFd = in[0];
                ::close(in[1]);
            } else {
                setsid();
                stdinFd = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
            }
            dup2(stdinFd, 0);
            dup2(o.outputToTerminal ? stdinFd : out[1], 1);
            if (!o.outputFile.empty()) {
                const int f = ::open(o.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (f >= 0) dup2(f, 1);
            }
            if (o.stalledOutput >= 0) dup2(o.stalledOutput, 1);
            const int err = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err >= 0) dup2(err, 2);
            ::close(out[0]);
            // The harness's own copy of the output pipe stays open under
            // another number; only the standard ones are closed.
            for (int fd : o.closed) ::close(fd);
            umask(027);
            if (o.fileSizeLimit != 0) {
                struct rlimit r {
                    o.fileSizeLimit, o.fileSizeLimit
                };
                setrlimit(RLIMIT_FSIZE, &r);
            }
            if (o.addressSpaceLimit != 0) {
                struct rlimit r {
                    o.addressSpaceLimit, o.addressSpaceLimit
                };
                setrlimit(RLIMIT_AS, &r);
            }
            if (o.user != 0 && (setgid(o.user) != 0 || setuid(o.user) != 0)) _exit(122);
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        if (o.outputToTerminal) {
            // Output ends when the program's side of the terminal closes.
            ::close(out_);
            out_ = ::dup(master_);
            ::close(slave_);
            slave_ = -1;
        }
        if (o.input == Input::Pipe) {
            ::close(in[0]);
            in_ = in[1];
            send(o.inputText);
            if (!o.keepInputOpen) closeInput();
        }
    }

    ~Cli() {
        if (pid_ > 0) finish();
        for (int fd : {out_, in_, master_, slave_})
            if (fd >= 0) ::close(fd);
    }

    void send(const std::string& s) {
        int fd = in_ >= 0 ? in_ : master_;
        if (!s.empty()) {
            EXPECT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
        }
    }
    void closeInput() {
        ::close(in_);
        in_ = -1;
    }

    // Reads output until it holds marker; false at end of output without it.
    bool readUntil(const std::string& marker) {
        while (output.find(marker) == std::string::npos)
            if (!readSome(-1)) return false;
        return true;
    }

    // True when no output comes within ms milliseconds (the program waits).
    bool quietFor(int ms) { return !readSome(ms); }

    // Reads the rest of the output and waits for the program's end. The
    // exit status, or 128 + the signal that ended it.
    int finish() {
        while (readSome(-1)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void sendSignal(int sig) { ::kill(pid_, sig); }

    // Waits at most ms milliseconds for the program to end; its exit status
    // (or 128 + signal), or -1 when it is still running.
    int endsWithin(int ms) {
        for (int waited = 0; waited <= ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

    // The kernel function the running program waits in ("pipe_write" or
    // "anon_pipe_write" while a write into a full pipe blocks).
    std::string waitChannel() const { return readFile("/proc/" + std::to_string(pid_) + "/wchan"); }

    // The terminal's settings as the program left them.
    struct termios terminal() const {
        struct termios t {};
        tcgetattr(slave_, &t);
        return t;
    }

    // What the program wrote to standard error.
    std::string errors() const { return readFile(errorsPath); }

    std::string output;

private:
    std::string errorsPath;

    bool readSome(int timeoutMs) {
        struct pollfd p {
            out_, POLLIN, 0
        };
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        output.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, master_ = -1, slave_ = -1;
};

struct Result {
    std::string output;
    int status;
    std::string errors;  // standard error
};

// A fresh working directory and temporary directory per test.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
        ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    }
    void TearDown() override {
        EXPECT_TRUE(directoryEntries(tmp).empty()) << "a temporary file was left behind";
        EXPECT_TRUE(folder.remove());
    }

    Result run(const std::vector<std::string>& args, const RunOptions& o = {}) {
        Cli cli(work, tmp, args, o);
        int status = cli.finish();
        return {cli.output, status, cli.errors()};
    }
    Result run(const std::vector<std::string>& args, const std::string& input) {
        RunOptions o;
        o.input = Input::Pipe;
        o.inputText = input;
        return run(args, o);
    }
    std::unique_ptr<Cli> start(const std::vector<std::string>& args, const RunOptions& o = {}) {
        return std::make_unique<Cli>(work, tmp, args, o);
    }

    std::string at(const std::string& name) const { return work + "/" + name; }
    void put(const std::string& name, const std::string& bytes) { writeFile(at(name), bytes); }

    // The summary's first lines, and the whole summary of a run without
    // options.
    static std::string names(const std::string& source, const std::string& destination,
                             const std::string& title) {
        return "\nSource      : " + source + "\nDestination : " + destination + "\nTitle       : " + title +
               "\n";
    }
    static std::string summary(const std::string& source, const std::string& destination,
                               const std::string& title) {
        return names(source, destination, title) + "\n";
    }

    static std::string text(size_t bytes) {
        std::string line = "The quick brown fox jumps over the lazy dog, line after line.\n";
        std::string t;
        t.reserve(bytes + line.size());
        while (t.size() < bytes) t += line;
        return t;
    }

    TempFolder folder{"cli"};
    const std::string& base = folder.path();
    const std::string work = folder / "work", tmp = folder / "tmp";
};

const std::string kStart = "\n     Hit <ESC> to cancel...\r";
const std::string kTextStep = "Step 1 of 2: Preprocessing text file...\n";

const std::string kUsageHead =
    "\n"
    "---------------------------\n"
    " N o r v o C 3 2   v. 2.55\n"
    "---------------------------\n"
    "  by the NorvoC32 project\n"
    "\n"
    "  Web : see the Contact section of README.md\n"
    "\n"
    "  Mail: questions and reports go to the project's issue tracker\n"
    "\n"
    "      Usage: NorvoC32 {Options} SourceFileName {DestinationFileName}\n"
    "\n"
    "<Hit return to continue>\n";

const std::string kUsageMiddle =
    "\n"
    "    Options: -h | -? Displays this usage help information\n"
    "             -iTitle T[i]tle (default title is name of source file)\n"
    "                         (i.e., \"-iThe Great American Novel\")\n"
    "             -y      Force overwrite of destination file if it exists\n"
    "             -T      Force [T]ext conversion\n"
    "             -rCR    [r]emove [CR] (ASCII 13) characters\n"
    "             -rLF    [r]emove [LF] (ASCII 10) characters\n"
    "             -c      [c]onvert CR characters to LF characters\n"
    "             -sLB{n} Replace [s]ingle [L]ine [B]reaks with {n} spaces\n"
    "                         If [n] is not specified, the default is 1.\n"
    "             -tLB{n} Convert [t]ab (ASCII 9) characters to {n} line breaks\n"
    "                         If [n] is not specified, the default is 2.\n"
    "                         (i.e., -tLB3 converts each tab to three line breaks)\n"
    "             -tS{n}  Convert [t]ab characters to {n} spaces (ASCII 32)\n"
    "                         If [n] is not specified, the default is 8.\n"
    "                         (i.e., -tS4 converts each tab to four spaces)\n"
    "             -d{n}   Maximum depth to follow links (0 means only do first page)\n"
    "                         (i.e., -d2 follows links to a maximum depth of 2.\n"
    "             -U      Include [U]nresolved link detail\n"
    "             -S      Force soft page boundaries\n"
    "\n"
    "<Hit return to continue>\n";

const std::string kUsageTail =
    "\n"
    "             -I      Include [I]mages\n"
    "             -Ialt   Include [alt]ernative text of images\n"
    "             -Is{n}  [s]cale images to a maximum width of {n} pixels\n"
    "                         If [n] is not specified, the default is 156.\n"
    "                         (i.e., -Is300 scales images to at most 300 pixels)\n"
    "             -Ic     Improve image [c]ontrast\n"
    "             -Id     [d]ither images\n"
    "             -Idef   Include [I]mages and use these [def]ault options:\n"
    "                         -Ialt     Include alternative text of images\n"
    "                         -Is156    Scale images to a maximum of 156 pixels\n"
    "                         -Ic       Improve image contrast\n"
    "                         -Id       Dither images\n"
    "\n"
    "      Notes: o If the DestinationFileName is not specified, the\n"
    "               destination file will have the same name as the\n"
    "               source file but with a .PDB extension.\n"
    "             o At most one of the -t options may be used.\n";

const std::string kUsage = kUsageHead + kUsageMiddle + kUsageTail;

TEST_F(CliTest, UsageWaitsAtBothPausesAtATerminal) {
    RunOptions o;
    o.input = Input::Terminal;
    o.outputToTerminal = true;
    Cli cli(work, tmp, {}, o);
    ASSERT_TRUE(cli.readUntil("<Hit return to continue>\n"));
    EXPECT_TRUE(cli.quietFor(200));
    EXPECT_EQ(cli.output, kUsageHead);
    cli.send("\n");
    ASSERT_TRUE(cli.readUntil("-S      Force soft page boundaries\n\n<Hit return to continue>\n"));
    EXPECT_TRUE(cli.quietFor(200));
    cli.send("\n");
    ASSERT_TRUE(cli.readUntil("o At most one of the -t options may be used.\n"));
    EXPECT_EQ(cli.finish(), 1);
    EXPECT_EQ(cli.output, kUsage);
}

// Without a terminal on both sides (help.txt, a pipe) nobody can answer:
// the whole text comes at once, with an open input that never sends a key.
TEST_F(CliTest, UsageDoesNotWaitWithoutATerminal) {
    for (Input input : {Input::Pipe, Input::Terminal}) {
        RunOptions o;
        o.input = input;
        o.keepInputOpen = true;
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}}) {
            Cli cli(work, tmp, args, o);
            ASSERT_TRUE(cli.readUntil("o At most one of the -t options may be used.\n"));
            EXPECT_EQ(cli.finish(), 1);
            EXPECT_EQ(cli.output, kUsage);
        }
    }
}

TEST_F(CliTest, HelpComesAfterTheNotesOnOtherArguments) {
    Result r = run({"-zz", "a", "-h", "b", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "Unrecognized option ignored: -zz\nExtra parameter ignored: c\n" + kUsage);
    EXPECT_TRUE(directoryEntries(work).empty());
}

TEST_F(CliTest, ArgumentChecksStopBeforeAnything) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-y"}, "Error: You must specify a source file name.\n"},
        {{"a", "-sLB-2"}, "Error: The single line break to space count must be between 0 and 9999.\n"},
        {{"a", "-tLB3", "-tS4"}, "Error: You may only use one of the tab conversion options.\n"},
        {{"a", "-tLB10000"}, "Error: The tab to line break count must be between 0 and 9999.\n"},
        {{"a", "-tS-2"}, "Error: The tab to space count must be between 0 and 9999.\n"},
    };
    for (const auto& [args, message] : cases) {
        Result r = run(args);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.output, message);
    }
    EXPECT_TRUE(directoryEntries(work).empty());
}

TEST_F(CliTest, OneFileUnderTwoNamesStopsAfterTheSummary) {
    put("a.txt", "hello\n");
    ASSERT_EQ(symlink("a.txt", at("link.txt").c_str()), 0);
    ASSERT_EQ(link(at("a.txt").c_str(), at("hard.txt").c_str()), 0);
    ASSERT_EQ(mkdir(at("sub").c_str(), 0777), 0);
    const std::string identical = "Error: The source and destination file names are identical.\n";
    for (const std::string& other :
         std::vector<std::string>{"./a.txt", at("a.txt"), "link.txt", "hard.txt", "sub/../a.txt", "a.txt"}) {
        Result r = run({"-y", "a.txt", other});
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_EQ(r.output, summary("a.txt", other, "a") + identical);
    }
    EXPECT_EQ(readFile(at("a.txt")), "hello\n");
    put("Book.PDB", "precious");  // a source whose derived destination is itself
    Result r = run({"Book.PDB", "Book.PDB"});
    EXPECT_EQ(r.output, summary("Book.PDB", "Book.PDB", "Book") + identical);

    // Names that differ only in case are two files here.
    put("A.txt", "upper\n");
    r = run({"-y", "A.txt", "a.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(endsWith(r.output, "Conversion successfully completed.\n")) << r.output;
    EXPECT_EQ(readFile(at("a.txt")).substr(60, 8), "ZuTaZuTa");
    EXPECT_EQ(readFile(at("A.txt")), "upper\n");
}

TEST_F(CliTest, SourcePathNeedsACurrentDirectory) {
    RunOptions o;
    o.removeWorkingDirectory = true;
    Result r = run({"book.txt"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              summary("book.txt", "book.pdb", "book") + "Error: Failed to get full path name of source.\n");
}

TEST_F(CliTest, SummaryListsEveryOptionInOrder) {
    put("src.txt", "text\n");
    const std::string longTitle = "A title of forty characters, all of it.";
    Result r = run({"-T", "-U", "-rCR", "-rLF", "-c", "-sLB3", "-tLB2", "-d4", "-S", "-Idef",
                    "-i" + longTitle, "src.txt", "out.pdb"});
    EXPECT_EQ(r.status, 0);
    std::string want = names("src.txt", "out.pdb", longTitle) +
                       "Option      : Force text conversion\n"
                       "Option      : Include unresolved link detail\n"
                       "Option      : Remove CR characters\n"
                       "Option      : Remove LF characters\n"
                       "Option      : Convert CR characters to LF characters\n"
                       "Option      : Converting single line breaks to 3 space(s)\n"
                       "Option      : Converting tabs to 2 line break(s)\n"
                       "Option      : Following links to a maximum depth of 4\n"
                       "Option      : Force soft page boundaries\n"
                       "Option      : Include alternative text of images\n"
                       "Option      : Include images\n"
                       "Option      : Scale images to a maximum width of 156 pixels\n"
                       "Option      : Improve image contrast\n"
                       "Option      : Dither images\n"
                       "\n" +
                       kStart;
    EXPECT_EQ(r.output.substr(0, want.size()), want);

    r = run({"-y", "-tS", "-Is300", "-Ialt", "-d0", "src.txt", "out.pdb"});
    want = names("src.txt", "out.pdb", "src") +
           "Option      : Converting tabs to 8 space(s)\n"
           "Option      : Following links to a maximum depth of 0\n"
           "Option      : Include alternative text of images\n"
           "Option      : Include images\n"
           "Option      : Scale images to a maximum width of 300 pixels\n"
           "\n" +
           kStart;
    EXPECT_EQ(r.output.substr(0, want.size()), want);
}

TEST_F(CliTest, ConvertsATextFile) {
    put("book.txt", text(100000));
    const std::string longTitle = "A title that is longer than thirty-one characters";
    Result r = run({"-i" + longTitle, "book.txt"});
    EXPECT_EQ(r.status, 0);
    std::string head = summary("book.txt", "book.pdb", longTitle) + kStart + kTextStep;
    EXPECT_EQ(r.output.substr(0, head.size()), head);
    EXPECT_NE(r.output.find("\r100%\rStep 2 of 2: Compressing text...\n", head.size()), std::string::npos);
    EXPECT_TRUE(endsWith(r.output, "100%\r\nConversion successfully completed.\n")) << r.output;

    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", "book.pdb"}));
    std::string pdb = readFile(at("book.pdb"));
    ASSERT_GE(pdb.size(), 78u);
    EXPECT_EQ(pdb.substr(60, 8), "ZuTaZuTa");
    EXPECT_EQ(pdb.substr(0, 32), longTitle.substr(0, 31) + std::string(1, '\0'));
    struct stat st;
    ASSERT_EQ(stat(at("book.pdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the program's umask 027
}

// A title in UTF-8 is shown as typed, and transcoded before the database
// name keeps its first 31 bytes.
TEST_F(CliTest, ATitleInUtf8IsTranscodedBeforeItIsCut) {
    put("book.txt", text(1000));
    std::string title;
    for (int k = 0; k < 40; ++k) title += "\xC3\xA9";  // 40 characters, 80 bytes
    Result r = run({"-i" + title, "book.txt"});
    EXPECT_EQ(r.status, 0);
    const std::string head = summary("book.txt", "book.pdb", title);
    EXPECT_EQ(r.output.substr(0, head.size()), head);
    const std::string pdb = readFile(at("book.pdb"));
    ASSERT_GE(pdb.size(), 78u);
    EXPECT_EQ(pdb.substr(0, 32), std::string(31, '\xE9') + std::string(1, '\0'));
}

TEST_F(CliTest, SourceDateEpochFixesTheDates) {
    put("book.txt", text(20000));
    RunOptions o;
    o.environment = {"SOURCE_DATE_EPOCH=1000000000", "TZ=EST5EDT"};  // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(run({"-y", "book.txt", "one.pdb"}, o).status, 0);
    o.environment = {"SOURCE_DATE_EPOCH=1000000000", "TZ=UTC"};
    ASSERT_EQ(run({"-y", "book.txt", "two.pdb"}, o).status, 0);
    const std::string one = readFile(at("one.pdb")), two = readFile(at("two.pdb"));
    ASSERT_GE(one.size(), 78u);
    EXPECT_TRUE(one == two);
    // Days 1904-01-01 .. 1970-01-01 are 24107.
    const uint32_t date = 24107u * 86400u + 1000000000u;
    EXPECT_EQ(be32(one, 36), date);
    EXPECT_EQ(be32(one, 40), date);
    EXPECT_EQ(be32(one, be32(one, 78) + 32), date);  // record 0

    o.environment = {"SOURCE_DATE_EPOCH=soon"};
    Result r = run({"-y", "book.txt", "three.pdb"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(endsWith(r.output, "Conversion successfully completed.\n"));
    EXPECT_NE(be32(readFile(at("three.pdb")), 36), date);  // ignored: the clock dates it

    // Dates count 32-bit seconds from 1904: the last one is 2040-02-06
    // 06:28:15 UTC, and a later moment would wrap to 1904.
    o.environment = {"SOURCE_DATE_EPOCH=2212122495"};
    r = run({"-y", "book.txt", "last.pdb"}, o);
    EXPECT_EQ(beforeSummary(r.errors), "");
    EXPECT_EQ(be32(readFile(at("last.pdb")), 36), 0xFFFFFFFFu);
    o.environment = {"SOURCE_DATE_EPOCH=2212122496"};
    r = run({"-y", "book.txt", "later.pdb"}, o);
    EXPECT_EQ(
        beforeSummary(r.errors),
        "norvoc32: SOURCE_DATE_EPOCH lies beyond 2040-02-06, the last date a document holds; ignored\n");
    EXPECT_GT(be32(readFile(at("later.pdb")), 36), date);  // the clock, not a wrapped date
}

TEST_F(CliTest, DatabaseNameBecomesTheTitle) {
    std::string db = makeDatabase("Inner Name", "ZuTa", "ZuTa", {"record zero", "record one"});
    put("in.dat", db);
    Result r = run({"in.dat", "sub.pdb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              summary("in.dat", "sub.pdb", "Inner Name") + kStart + "\nConversion successfully completed.\n");
    EXPECT_EQ(readFile(at("sub.pdb")), db);  // a Norvo database is copied as it is
}

TEST_F(CliTest, OverwriteQuestion) {
    put("book.txt", "new text\n");
    const std::string question = "book.pdb already exists.  Overwrite? (y/n) ";
    for (std::string answer : {"n\n", "\n", "", "x", "no"}) {
        put("book.pdb", "precious");
        Result r = answer.empty() ? run({"book.txt"}) : run({"book.txt"}, answer);
        EXPECT_EQ(r.status, 1) << answer;
        EXPECT_EQ(r.output, summary("book.txt", "book.pdb", "book") + question + "Terminating conversion.\n");
        EXPECT_EQ(readFile(at("book.pdb")), "precious");
    }
    for (std::string answer : {"y\n", "Yes"}) {
        put("book.pdb", "precious");
        Result r = run({"book.txt"}, answer);
        EXPECT_EQ(r.status, 0) << answer;
        std::string head = summary("book.txt", "book.pdb", "book") + question + kStart;
        EXPECT_EQ(r.output.substr(0, head.size()), head);
        EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n"));
        EXPECT_EQ(readFile(at("book.pdb")).substr(60, 4), "ZuTa");
    }
    put("book.pdb", "precious");
    Result r = run({"-y", "book.txt"});  // no question asked
    std::string head = summary("book.txt", "book.pdb", "book") + kStart;
    EXPECT_EQ(r.output.substr(0, head.size()), head);
    EXPECT_EQ(readFile(at("book.pdb")).substr(60, 4), "ZuTa");
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", "book.pdb"}));
}

// A file-size limit (ulimit -f) makes a write fail; it neither ends the
// program nor harms the earlier destination, in either step.
// Where the system grants too little address space for the workers'
// stacks, the pool runs with the threads it could start (the calling one at
// least) and the document is the one a roomy run makes.
TEST_F(CliTest, TooLittleRoomForThreadsStillConverts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    std::string text;
    for (int i = 0; text.size() < 600000; ++i) text += "Line " + std::to_string(i) + " of a long text.\n";
    put("book.txt", text);
    RunOptions roomy;
    roomy.environment = {"NORVO_JOBS=32", "SOURCE_DATE_EPOCH=1700000000"};
    ASSERT_EQ(run({"-y", "-T", "book.txt", "roomy.pdb"}, roomy).status, 0);
    RunOptions tight = roomy;
    tight.addressSpaceLimit = 48u << 20;  // room for the program, not for 31 stacks of 8 MB
    const Result r = run({"-y", "-T", "book.txt", "tight.pdb"}, tight);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(endsWith(r.output, "Conversion successfully completed.\n"))
        << r.output.substr(r.output.size() - 80);
    EXPECT_EQ(readFile(at("tight.pdb")), readFile(at("roomy.pdb")));
}

TEST_F(CliTest, FailedConversionKeepsTheEarlierDestination) {
    // Bytes that do not compress, so the document outgrows its text.
    std::string noise(200000, ' ');
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(1 + (x >> 16) % 255);
    }
    put("book.txt", noise);
    const struct {
        rlim_t limit;
        std::string message;
    } cases[] = {
        {4096, "\nError: Failed preprocessing step\n"},
        {noise.size() + 500, "\nError: Failed conversion step\n"},  // the text fits, its document not
    };
    for (const auto& c : cases) {
        put("book.pdb", "precious");
        RunOptions o;
        o.input = Input::Pipe;
        o.inputText = "y\n";
        o.fileSizeLimit = c.limit;
        Result r = run({"-T", "book.txt"}, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(endsWith(r.output, c.message)) << r.output.substr(r.output.size() - 80);
        EXPECT_EQ(r.output.find("Compressing") != std::string::npos, c.limit > 4096);
        EXPECT_TRUE(endsWith(r.errors, ": File too large\n")) << r.errors;
        EXPECT_EQ(readFile(at("book.pdb")), "precious");
        EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", "book.pdb"}));
    }
}

// A killed run cannot clean up: its working file must have had no name.
TEST_F(CliTest, KilledRunLeavesOnlyTheEarlierDestination) {
    put("big.txt", text(16 << 20));
    for (const std::string& step : {kTextStep, std::string("Step 2 of 2: Compressing text...\n")}) {
        put("big.pdb", "precious");
        auto cli = start({"-y", "big.txt"});
        ASSERT_TRUE(cli->readUntil(step));
        cli->sendSignal(SIGKILL);
        EXPECT_EQ(cli->finish(), 128 + SIGKILL);
        EXPECT_EQ(readFile(at("big.pdb")), "precious") << step;
        EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"big.txt", "big.pdb"})) << step;
    }
}

TEST_F(CliTest, DestinationNamesUpToTheSystemsLimitFit) {
    put("book.txt", "text\n");
    const std::string name = std::string(251, 'n') + ".pdb";  // 255 bytes
    for (int round = 0; round < 2; ++round) {                 // created, then replaced
        Result r = run({"-y", "book.txt", name});
        EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << round << r.errors;
        EXPECT_EQ(readFile(at(name)).substr(60, 8), "ZuTaZuTa");
        EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", name}));
    }
}

// The folder refuses new files: a destination that may be written is
// written over in place; one that may not, or a new one, is refused.
TEST_F(CliTest, AFolderThatMayNotBeWrittenStillTakesAWritableDestination) {
    RunOptions o;
    if (geteuid() == 0) o.user = 65534;  // root may write anything: run as nobody
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    put("book.txt", "text\n");
    ASSERT_EQ(mkdir(at("ro").c_str(), 0777), 0);
    put("ro/open.pdb", "precious");
    put("ro/locked.pdb", "precious");
    ASSERT_EQ(chmod(at("ro/open.pdb").c_str(), 0666), 0);
    ASSERT_EQ(chmod(at("ro/locked.pdb").c_str(), 0444), 0);
    ASSERT_EQ(chmod(at("ro").c_str(), 0555), 0);

    Result r = run({"-y", "book.txt", "ro/open.pdb"}, o);
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
    EXPECT_EQ(readFile(at("ro/open.pdb")).substr(60, 8), "ZuTaZuTa");
    for (const char* name : {"ro/locked.pdb", "ro/new.pdb"}) {
        r = run({"-y", "book.txt", name}, o);
        EXPECT_TRUE(
            endsWith(r.output, "\nError: Failed to open destination file " + std::string(name) + "\n"))
            << r.output;
        EXPECT_EQ(r.errors, "norvoc32: " + std::string(name) + ": Permission denied\n");
    }
    EXPECT_EQ(readFile(at("ro/locked.pdb")), "precious");
    EXPECT_EQ(directoryEntries(at("ro")), (std::set<std::string>{"open.pdb", "locked.pdb"}));
    ASSERT_EQ(chmod(at("ro").c_str(), 0755), 0);
}

// A FIFO, a device or standard output is never replaced by a file: the
// document is written into it.
TEST_F(CliTest, ADestinationThatIsNotARegularFileIsWrittenAsAStream) {
    put("book.txt", text(30000));
    RunOptions o;
    o.environment = {"SOURCE_DATE_EPOCH=1000000000"};
    ASSERT_EQ(run({"-y", "book.txt", "ref.pdb"}, o).status, 0);
    const std::string document = readFile(at("ref.pdb"));
    ASSERT_GT(document.size(), 78u);
    const std::string done = "\nConversion successfully completed.\n";

    // Standard output carries the document alone; the transcript goes to
    // standard error (see TheDocumentStreamHoldsOnlyTheDocument).
    Result r = run({"-y", "book.txt", "/dev/stdout"}, o);
    EXPECT_TRUE(r.output == document);
    EXPECT_TRUE(endsWith(beforeSummary(r.errors), done));

    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0666), 0);
    const int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    r = run({"-y", "book.txt", "pipe"}, o);
    EXPECT_TRUE(endsWith(r.output, done)) << r.output << r.errors;
    std::string streamed(document.size() + 10, '\0');
    EXPECT_EQ(::read(reader, streamed.data(), streamed.size()), static_cast<ssize_t>(document.size()));
    streamed.resize(document.size());
    EXPECT_TRUE(streamed == document);
    ::close(reader);

    // Without a reader the FIFO cannot take it, and nothing waits for one.
    r = run({"-y", "book.txt", "pipe"}, o);
    EXPECT_TRUE(endsWith(r.output, "\nError: Failed to open destination file pipe\n"));
    EXPECT_EQ(r.errors, "norvoc32: pipe: No such device or address\n");
    struct stat st;
    ASSERT_EQ(lstat(at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    std::set<std::string> entries{"book.txt", "ref.pdb", "pipe"};
    if (mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {  // needs root
        entries.insert("null");
        r = run({"-y", "book.txt", "null"}, o);
        EXPECT_TRUE(endsWith(r.output, done));
        ASSERT_EQ(lstat(at("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(directoryEntries(work), entries);
}

// A signal cancels even while a write blocks: here the document is written
// into a FIFO whose reader never reads.
TEST_F(CliTest, ASignalCancelsAWriteThatBlocks) {
    put("big.txt", text(4 << 20));
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0666), 0);
    const int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto cli = start({"-y", "big.txt", "pipe"});
    int queued = 0;
    for (int waited = 0; waited < 60000 && queued < 65536; waited += 20) {
        usleep(20000);
        ioctl(reader, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 65536) << "the FIFO never filled";
    cli->sendSignal(SIGTERM);
    EXPECT_EQ(cli->finish(), 0);
    EXPECT_TRUE(endsWith(cli->output, "\nConversion canceled.\n"));
    ::close(reader);
}

// A source that is not a regular file is refused at once, with or without
// a writer, before anything waits for it.
TEST_F(CliTest, ASourceThatIsNotARegularFileIsRefused) {
    ASSERT_EQ(mkfifo(at("fifo.txt").c_str(), 0666), 0);
    const std::string refused = "Error: Failed to open source file fifo.txt\n";
    Result r = run({"fifo.txt", "out.pdb"});
    EXPECT_EQ(r.output, summary("fifo.txt", "out.pdb", "fifo") + kStart + "\n" + refused);
    EXPECT_EQ(r.errors, "norvoc32: fifo.txt: Not a regular file\n");
    const int reader = ::open(at("fifo.txt").c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(at("fifo.txt").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(::write(writer, "some text\n", 10), 10);
    r = run({"-T", "fifo.txt", "out.pdb"});
    EXPECT_TRUE(endsWith(r.output, refused));
    ::close(writer);
    ::close(reader);

    r = run({"-T", "/dev/urandom", "out.pdb"});
    EXPECT_TRUE(endsWith(r.output, "\nError: Failed to open source file /dev/urandom\n"));
    EXPECT_EQ(r.errors, "norvoc32: /dev/urandom: Not a regular file\n");
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"fifo.txt"}));
}

// The source's full path is what the system opens, whatever its spelling.
TEST_F(CliTest, TheSourceIsTheFileTheSystemOpens) {
    ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(at("real/sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("real/sub", at("lnk").c_str()), 0);
    put("real/f.txt", "the file lnk/.. holds\n");
    put("f.txt", "the file beside lnk\n");
    put("c:notes.txt", "a colon is a character like any other\n");
    put("-notes.txt", "a name that starts like an option\n");
    const struct {
        std::vector<std::string> args;
        std::string destination;
        std::string text;
    } cases[] = {
        {{"-y", "lnk/../f.txt", "out.pdb"}, "out.pdb", "the file lnk/.. holds\n"},
        {{"-y", "c:notes.txt"}, "c:notes.pdb", "a colon is a character like any other\n"},
        {{"-y", "--", "-notes.txt"}, "-notes.pdb", "a name that starts like an option\n"},
        {{"--", "-notes.txt", "-y"}, "-y", "a name that starts like an option\n"},
    };
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
        std::string error;
        EXPECT_EQ(decodeDocumentText(readFile(at(c.destination)), &error), c.text) << c.destination << error;
    }

    // A path longer than an address holds is never cut to another file's name.
    std::string longName;
    while (longName.size() < 2100) longName += "./";
    longName += "f.txt";
    Result r = run({"-y", longName});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, summary(longName, longName.substr(0, longName.size() - 4) + ".pdb", "f") +
                            "Error: Failed to get full path name of source.\n");
    EXPECT_EQ(r.errors, "norvoc32: " + longName + ": File name too long\n");
}

TEST_F(CliTest, ReplacingKeepsALinkAndTheModeOfTheEarlierFile) {
    put("book.txt", "text\n");
    put("real.pdb", "precious");
    ASSERT_EQ(chmod(at("real.pdb").c_str(), 0604), 0);
    ASSERT_EQ(symlink("real.pdb", at("link.pdb").c_str()), 0);
    Result r = run({"-y", "book.txt", "link.pdb"});
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output;
    struct stat st;
    ASSERT_EQ(lstat(at("link.pdb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(at("real.pdb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(readFile(at("real.pdb")).substr(60, 4), "ZuTa");
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", "link.pdb", "real.pdb"}));

    if (geteuid() != 0) {  // root may write any file
        put("locked.pdb", "precious");
        ASSERT_EQ(chmod(at("locked.pdb").c_str(), 0444), 0);
        r = run({"-y", "book.txt", "locked.pdb"});
        EXPECT_TRUE(endsWith(r.output, "\nError: Failed to open destination file locked.pdb\n")) << r.output;
        EXPECT_EQ(readFile(at("locked.pdb")), "precious");
    }
}

TEST_F(CliTest, FailuresAreReportedInTheEnginesOrder) {
    ASSERT_EQ(mkdir(at("adir").c_str(), 0777), 0);
    put("book.txt", "text\n");
    put("pack.zip", "PK\x03\x04 an archive");
    struct Case {
        std::vector<std::string> args;
        std::string summary;
        std::string message;
        std::string reason;  // on standard error
        bool withoutTemporaryDirectory = false;
        std::vector<std::string> environment = {};
    } cases[] = {
        {{"missing.txt"},
         summary("missing.txt", "missing.pdb", "missing"),
         "Error: Failed to open source file missing.txt\n",
         "missing.txt: No such file or directory"},
        {{"adir"},
         summary("adir", "adir.pdb", "adir"),
         "Error: Failed to open source file adir\n",
         "adir: Is a directory"},
        // No working file can be made where the destination is to go.
        {{"book.txt", "nodir/out.pdb"},
         summary("book.txt", "nodir/out.pdb", "book"),
         "Error: Failed to open destination file nodir/out.pdb\n",
         "nodir/out.pdb: No such file or directory"},
        {{"missing.txt", "nodir/out.pdb"},
         summary("missing.txt", "nodir/out.pdb", "missing"),
         "Error: Failed to open source file missing.txt\n",
         "missing.txt: No such file or directory"},
        {{"book.txt", "adir"},
         summary("book.txt", "adir", "book"),
         "Error: Failed to open destination file adir\n",
         "adir: Is a directory"},
        {{"book.txt"},
         summary("book.txt", "book.pdb", "book"),
         "Error: Failed to open temporary file\n",
         tmp + "/: No such file or directory",
         true},
        {{"pack.zip"},
         summary("pack.zip", "pack.pdb", "pack"),
         "Error: Source file is not a supported type\n",
         ""},
        // The folder exists but takes no files: its name, and that it refused.
        {{"book.txt"},
         summary("book.txt", "book.pdb", "book"),
         "Error: Failed to open temporary file\n",
         "/proc/: temporary folder takes no new files (No such file or directory)",
         false,
         {"TMPDIR=/proc"}},
    };
    for (const Case& c : cases) {
        if (c.withoutTemporaryDirectory) {
            ASSERT_EQ(rmdir(tmp.c_str()), 0);
        }
        RunOptions o;
        o.environment = c.environment;
        Result r = run(c.args, o);
        if (c.withoutTemporaryDirectory) {
            ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.summary + kStart + "\n" + c.message);
        EXPECT_EQ(r.errors, c.reason.empty() ? "" : "norvoc32: " + c.reason + "\n");
    }
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"adir", "book.txt", "pack.zip"}));
}

TEST_F(CliTest, CorruptPalmDocFailsPreprocessingAndLeavesNothing) {
    const std::string doc = makePalmDoc({"Some text of a book.\n"}, 2, {{"mark", 5}}, 21);
    put("cut.pdb", doc.substr(0, 90));  // the record list ends early
    Result r = run({"cut.pdb", "out.pdb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        endsWith(r.output, "Step 1 of 2: Preprocessing DOC file...\n\nError: Failed preprocessing step\n"))
        << r.output;
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"cut.pdb"}));
}

class CancelTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CancelTest, SignalCancelsAndLeavesNothingBehind) {
    put("big.txt", text(16 << 20));
    put("big.pdb", "precious");
    auto cli = start({"-y", "big.txt"});
    ASSERT_TRUE(cli->readUntil(kTextStep));
    cli->sendSignal(GetParam());
    EXPECT_EQ(cli->finish(), 0);
    std::string head = summary("big.txt", "big.pdb", "big") + kStart + kTextStep;
    EXPECT_EQ(cli->output.substr(0, head.size()), head);
    EXPECT_TRUE(endsWith(cli->output, "\nConversion canceled.\n")) << cli->output.substr(head.size());
    EXPECT_EQ(readFile(at("big.pdb")), "precious");
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"big.txt", "big.pdb"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, CancelTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(sigabbrev_np(i.param));
                         });

// ESC is read by the program; Ctrl-C (ETX) is turned into SIGINT by the
// terminal, which must therefore still generate signals.
class KeyTest : public CliTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(KeyTest, KeyAtTheTerminalCancelsAndTheTerminalIsRestored) {
    put("big.txt", text(16 << 20));
    RunOptions o;
    o.input = Input::Terminal;
    auto cli = start({"big.txt"}, o);
    ASSERT_TRUE(cli->readUntil(kTextStep));
    struct termios during = cli->terminal();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    cli->send(GetParam());
    EXPECT_EQ(cli->finish(), 0);
    EXPECT_TRUE(endsWith(cli->output, "\nConversion canceled.\n"));
    struct termios after = cli->terminal();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"big.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::Values("\x1b", "\x03"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             return std::string(i.param == "\x1b" ? "Escape" : "ControlC");
                         });

// A closed standard descriptor is no free number for a file of the run: the
// document is made, and the transcript never lands in it.
TEST_F(CliTest, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
    const std::string book = text(30000);
    put("book.txt", book);
    const struct {
        std::vector<int> closed;
        bool transcript;  // standard output still shows it
    } cases[] = {{{1}, false}, {{0, 1, 2}, false}, {{2}, true}, {{0}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.closed));
        RunOptions o;
        o.closed = c.closed;
        Result r = run({"-y", "book.txt", "out.pdb"}, o);
        EXPECT_EQ(r.status, 0);
        std::string error;
        EXPECT_EQ(decodeDocumentText(readFile(at("out.pdb")), &error), book) << error;
        EXPECT_EQ(endsWith(r.output, "\nConversion successfully completed.\n"), c.transcript) << r.output;
        EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"book.txt", "out.pdb"}));
        ASSERT_EQ(unlink(at("out.pdb").c_str()), 0);
    }
}

// A symbolic link is written through as a shell's redirection would: the
// document goes where the link leads (created there when missing), and the
// link stays a link.
TEST_F(CliTest, TheDocumentGoesWhereALinkLeads) {
    put("book.txt", text(30000));
    RunOptions o;
    o.environment = {"SOURCE_DATE_EPOCH=1000000000"};
    ASSERT_EQ(run({"-y", "book.txt", "ref.pdb"}, o).status, 0);
    const std::string document = readFile(at("ref.pdb"));
    ASSERT_EQ(mkdir(at("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("target.pdb", at("dangling.pdb").c_str()), 0);
    ASSERT_EQ(symlink("../sub/deep.pdb", at("sub/rel.pdb").c_str()), 0);
    ASSERT_EQ(symlink("sub/rel.pdb", at("chain.pdb").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/2", at("stderr.pdb").c_str()), 0);
    ASSERT_EQ(mkfifo(at("sub/fifo").c_str(), 0666), 0);
    ASSERT_EQ(symlink("sub/fifo", at("fifo.pdb").c_str()), 0);
    const int reader = ::open(at("sub/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        std::string link;
        std::string target;  // the file that receives the document; empty for a stream
        std::vector<int> closed;
    } cases[] = {
        {"dangling.pdb", "target.pdb", {}},
        {"chain.pdb", "sub/deep.pdb", {}},
        {"stderr.pdb", "", {2}},  // standard error is /dev/null then
        {"fifo.pdb", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        struct stat before;
        ASSERT_EQ(lstat(at(c.link).c_str(), &before), 0);
        o.closed = c.closed;
        Result r = run({"-y", "book.txt", c.link}, o);
        EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
        struct stat after;
        ASSERT_EQ(lstat(at(c.link).c_str(), &after), 0);
        EXPECT_TRUE(S_ISLNK(after.st_mode));
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (!c.target.empty()) {
            EXPECT_TRUE(readFile(at(c.target)) == document);
        }
    }
    std::string streamed(document.size() + 10, '\0');
    EXPECT_EQ(::read(reader, streamed.data(), streamed.size()), static_cast<ssize_t>(document.size()));
    ::close(reader);

    ASSERT_EQ(symlink("loop2.pdb", at("loop1.pdb").c_str()), 0);
    ASSERT_EQ(symlink("loop1.pdb", at("loop2.pdb").c_str()), 0);
    Result r = run({"-y", "book.txt", "loop1.pdb"});
    EXPECT_TRUE(endsWith(r.output, "\nError: Failed to open destination file loop1.pdb\n")) << r.output;
    EXPECT_EQ(r.errors, "norvoc32: loop1.pdb: Too many levels of symbolic links\n");
    EXPECT_EQ(directoryEntries(work),
              (std::set<std::string>{"book.txt", "ref.pdb", "sub", "dangling.pdb", "target.pdb", "chain.pdb",
                                     "stderr.pdb", "fifo.pdb", "loop1.pdb", "loop2.pdb"}));
    EXPECT_EQ(directoryEntries(at("sub")), (std::set<std::string>{"rel.pdb", "deep.pdb", "fifo"}));
}

// When the destination is standard output itself, the transcript goes to
// standard error and the stream is the document, byte for byte.
TEST_F(CliTest, TheDocumentStreamHoldsOnlyTheDocument) {
    put("book.txt", text(30000));
    RunOptions o;
    o.environment = {"SOURCE_DATE_EPOCH=1000000000"};
    ASSERT_EQ(run({"-y", "book.txt", "ref.pdb"}, o).status, 0);
    const std::string document = readFile(at("ref.pdb"));
    ASSERT_EQ(symlink("/proc/self/fd/1", at("out.lnk").c_str()), 0);
    const struct {
        std::string destination;
        std::string outputFile;  // standard output is this file; empty: a pipe
    } cases[] = {
        {"/dev/stdout", ""},
        {"out.lnk", ""},
        {"/dev/stdout", "redirected.pdb"},
        {"same.pdb", "same.pdb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination + " > " + c.outputFile);
        o.outputFile = c.outputFile.empty() ? "" : at(c.outputFile);
        Result r = run({"-y", "book.txt", c.destination, "extra"}, o);
        EXPECT_EQ(r.status, 0);
        const std::string stream = c.outputFile.empty() ? r.output : readFile(at(c.outputFile));
        EXPECT_TRUE(stream == document) << stream.substr(0, 40);
        const std::string head =
            "Extra parameter ignored: extra\n" + names("book.txt", c.destination, "book");
        EXPECT_EQ(r.errors.substr(0, head.size()), head);
        EXPECT_TRUE(endsWith(beforeSummary(r.errors), "\nConversion successfully completed.\n"));
    }
}

// The folder refuses new files, so the destination is written in place: a
// full disk is met before one old byte is touched, and a shorter document
// leaves no old bytes behind it.
TEST_F(CliTest, WritingInPlaceMeetsAFullDiskBeforeTouchingAByte) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = base + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0777), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0)
        GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{small};

    // Bytes that do not compress: the document is larger than its text.
    std::string noise(150000, ' ');
    uint32_t x = 777;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(1 + (x >> 16) % 255);
    }
    put("noise.txt", noise);
    put("book.txt", "a short text\n");
    RunOptions o;
    o.environment = {"SOURCE_DATE_EPOCH=1000000000"};
    ASSERT_EQ(run({"-y", "-T", "noise.txt", "big.pdb"}, o).status, 0);
    ASSERT_EQ(run({"-y", "book.txt", "short.pdb"}, o).status, 0);
    const std::string big = readFile(at("big.pdb")), shortDocument = readFile(at("short.pdb"));
    ASSERT_GT(big.size(), noise.size());

    const std::string folder = small + "/ro", destination = folder + "/doc.pdb";
    const std::string old(100000, 'p');
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    writeFile(destination, old);
    ASSERT_EQ(chmod(destination.c_str(), 0666), 0);
    writeFile(small + "/fill", std::string(120000, 'f'));  // leaves less room than the document needs
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0777), 0);
    o.user = 65534;  // root may add files to any folder

    Result r = run({"-y", "-T", "noise.txt", destination}, o);
    EXPECT_TRUE(endsWith(r.output, "\nError: Failed to open destination file " + destination + "\n"))
        << r.output;
    EXPECT_EQ(r.errors, "norvoc32: " + destination + ": No space left on device\n");
    EXPECT_TRUE(readFile(destination) == old);

    ASSERT_EQ(unlink((small + "/fill").c_str()), 0);
    r = run({"-y", "-T", "noise.txt", destination}, o);
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
    EXPECT_TRUE(readFile(destination) == big);
    r = run({"-y", "book.txt", destination}, o);
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
    EXPECT_TRUE(readFile(destination) == shortDocument);
    EXPECT_EQ(directoryEntries(folder), (std::set<std::string>{"doc.pdb"}));
}

// Linked pages are the files the system would open for their addresses:
// ".." climbs to the root, file URLs name local files, an encoded NUL names
// no file, and a page too large to seek through is only left out.
TEST_F(CliTest, LinkedPagesAreTheFilesTheSystemWouldOpen) {
    const std::string dir = at("");  // absolute, ending with "/"
    std::string climb;
    for (int i = 0; i < 20; ++i) climb += "../";
    put("p.html", "<html><body>climbed page</body></html>");
    put("q.html", "<html><body>file address page</body></html>");
    put("r.html", "<html><body>local host page</body></html>");
    put("s.html", "<html><body>cut name page</body></html>");
    // No 0 byte among the first 256, so the file is not refused as binary
    // before its size matters; the rest is a hole, to 2 GiB.
    put("big.html", "<html><body>" + std::string(300, 'b'));
    ASSERT_EQ(truncate(at("big.html").c_str(), 2147483648LL), 0);
    put("start.html",
        "<html><body>start <a href=\"" + climb + dir.substr(1) + "p.html\">p</a> <a href=\"file://" + dir +
            "q.html\">q</a> <a href=\"file://localhost" + dir +
            "r.html\">r</a> <a href=\"s.html%00.txt\">s</a> <a href=\"big.html\">big</a></body></html>");
    Result r = run({"-y", "-U", "start.html", "out.pdb"});
    ASSERT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output << r.errors;
    std::string error;
    const std::string text = decodeDocumentText(readFile(at("out.pdb")), &error);
    ASSERT_FALSE(text.empty()) << error;
    for (const char* words : {"climbed page", "file address page", "local host page"})
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    EXPECT_EQ(text.find("cut name page"), std::string::npos) << text;
    EXPECT_NE(text.find(dir + "big.html"), std::string::npos) << text;  // listed as unresolved
}

// A signal ends the run even while a write of the transcript blocks on a
// pipe nobody reads.
TEST_F(CliTest, ASignalEndsTheRunWhileTheTranscriptWaitsOnAFullPipe) {
    put("big.txt", text(4 << 20));
    int stalled[2];
    ASSERT_EQ(pipe2(stalled, O_CLOEXEC | O_NONBLOCK), 0);
    fcntl(stalled[1], F_SETPIPE_SZ, 4096);
    const std::string fill(4096, 'x');
    while (::write(stalled[1], fill.data(), fill.size()) > 0) {
    }
    ASSERT_EQ(fcntl(stalled[1], F_SETFL, 0), 0);  // the program's writes block
    RunOptions o;
    o.stalledOutput = stalled[1];
    auto cli = start({"-y", "big.txt"}, o);
    ::close(stalled[1]);
    bool blocked = false;
    for (int waited = 0; waited < 10000 && !blocked; waited += 10) {
        usleep(10000);
        blocked = endsWith(cli->waitChannel(), "pipe_write");
    }
    if (!blocked) cli->sendSignal(SIGKILL);
    ASSERT_TRUE(blocked) << "the transcript never waited on the pipe";
    cli->sendSignal(SIGTERM);
    const int status = cli->endsWithin(10000);
    if (status < 0) cli->sendSignal(SIGKILL);
    EXPECT_EQ(status, 0) << "one SIGTERM did not end the run";
    ::close(stalled[0]);
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"big.txt"}));
}

// ---- What a run tells on standard error --------------------------------------

// An uncompressed 8-bit grey bitmap of width x height, every row a ramp.
std::string greyBitmap(uint32_t width, uint32_t height) {
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    const uint32_t rowBytes = (width + 3) & ~3u, dataAt = 54 + 1024;
    std::string b = "BM";
    le(b, dataAt + rowBytes * height, 4);
    le(b, 0, 4);
    le(b, dataAt, 4);
    for (uint32_t v : {40u, width, height}) le(b, v, 4);
    le(b, 1, 2);
    le(b, 8, 2);
    for (uint32_t v : {0u, rowBytes * height, 0u, 0u, 256u, 0u}) le(b, v, 4);
    for (uint32_t i = 0; i < 256; ++i) le(b, i * 0x010101u, 4);
    std::string row(rowBytes, '\0');
    for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<char>(x * 7);
    b.reserve(b.size() + rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) b += row;
    return b;
}

// The same header with another bit count, and no pixels.
std::string bitmapOfDepth(uint16_t bits) {
    std::string b = greyBitmap(4, 4).substr(0, 54);
    b[28] = static_cast<char>(bits);
    return b + std::string(64, '\0');
}

// A JFIF file whose frame is arithmetic-coded (SOF9).
std::string arithmeticJpeg() {
    const unsigned char bytes[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 0x01,
                                   0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC9, 0x00, 0x0B,
                                   0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xD9};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string r = real != nullptr ? real : path;
    std::free(real);
    return r;
}

std::string shownBytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// A site with a missing page, a damaged image, an image of a kind not read
// (WebP), a missing image and one good image: each left-out one gets its
// line, and the summary counts them.
TEST_F(CliTest, SiteRunTellsWhatWasLeftOutAndWhy) {
    ASSERT_EQ(mkdir(at("site").c_str(), 0755), 0);
    put("site/index.html",
        "<html><body><p>Start <a href=\"missing.html\">gone</a> <a href=\"b.html\">b</a>"
        "<img src=\"bad.gif\"><img src=\"pic.webp\"><img src=\"gone.bmp\"><img src=\"ok.bmp\">"
        "<img src=\"ok.bmp\"></p></body></html>");
    put("site/b.html", "<html><body>Page b, <a href=\"index.html\">back</a></body></html>");
    put("site/bad.gif", std::string("GIF89a\x10\x00\x10\x00", 10) + "no more of it");
    put("site/pic.webp", std::string("RIFF\x1e\x00\x00\x00WEBPVP8 ", 16) + std::string(22, '\0'));
    put("site/ok.bmp", greyBitmap(20, 10));
    Result r = run({"-y", "-I", "site/index.html", "out.pdb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output;
    const std::string site = realPath(at("site")) + "/";
    const std::string document = readFile(at("out.pdb"));
    const std::string notes = "norvoc32: " + site + "missing.html: No such file or directory\n" +
                              "norvoc32: " + site + "bad.gif: damaged image\n" + "norvoc32: " + site +
                              "pic.webp: not a supported image\n" + "norvoc32: " + site +
                              "gone.bmp: No such file or directory\n";
    const std::string figures = "norvoc32: out.pdb: 2 pages, 1 image (3 left out), 1 unresolved link; ";
    ASSERT_GT(r.errors.size(), notes.size());
    EXPECT_EQ(r.errors.substr(0, notes.size() + figures.size()), notes + figures) << r.errors;
    EXPECT_TRUE(endsWith(r.errors, " of text in " + shownBytes(document.size()) + "\n")) << r.errors;
}

// Left-out lines stop at twenty; the rest are counted.
TEST_F(CliTest, LeftOutLinesStopAtTwentyThenCount) {
    std::string page = "<html><body>";
    for (int i = 0; i < 25; ++i) page += "<a href=\"p" + std::to_string(i) + ".html\">p</a> ";
    put("index.html", page + "</body></html>");
    Result r = run({"-y", "index.html", "out.pdb"});
    EXPECT_EQ(r.status, 0);
    const std::string dir = realPath(work) + "/";
    std::string want;
    for (int i = 0; i < 20; ++i)
        want += "norvoc32: " + dir + "p" + std::to_string(i) + ".html: No such file or directory\n";
    want += "norvoc32: 5 more left out\nnorvoc32: out.pdb: 1 page, 25 unresolved links; ";
    EXPECT_EQ(r.errors.substr(0, want.size()), want) << r.errors;
}

// A limit of the format that was reached is told with what it cost.
TEST_F(CliTest, APalmDocBeyondTheBookmarkLimitTellsWhatWasLost) {
    std::vector<Bookmark> marks;
    for (uint32_t i = 0; i < 1030; ++i) marks.push_back({std::string("m").append(std::to_string(i)), i % 20});
    put("book.pdb", makePalmDoc({"Some text of a book.\n"}, 1, marks, 21));
    Result r = run({"-y", "book.pdb", "out.pdb"});
    EXPECT_TRUE(endsWith(r.output, "\nConversion successfully completed.\n")) << r.output;
    EXPECT_EQ(beforeSummary(r.errors),
              "norvoc32: out.pdb: a bookmark record holds 1,024 bookmarks and 32,000 bytes of names: 6 more "
              "bookmarks were left out\n");
    EXPECT_TRUE(endsWith(r.errors, "norvoc32: out.pdb: 21 bytes of text in 9.4 kB\n")) << r.errors;
}

// A source the engine refuses for what it is: the failure message, then
// the reason, and no summary.
TEST_F(CliTest, RefusedSourcesSayWhy) {
    std::string outside = makePalmDoc({"First record.\n", "Second record.\n"}, 2, {}, 29);
    for (int record : {1, 2}) {  // both text records lie beyond the end of the file
        const uint32_t at = 78 + 8 * record, offset = 0x10000 + 16 * record;
        for (int i = 0; i < 4; ++i) outside[at + i] = static_cast<char>(offset >> (24 - 8 * i));
    }
    const struct {
        std::string name, bytes, message, reason;
    } cases[] = {
        // Depths a bitmap may not have (16 and 32 bits are read).
        {"b2.bmp", bitmapOfDepth(2), "Error: Failed conversion step\n", "2-bit bitmap"},
        {"b64.bmp", bitmapOfDepth(64), "Error: Failed conversion step\n", "64-bit bitmap"},
        {"arith.jpg", arithmeticJpeg(), "Error: Failed conversion step\n",
         "arithmetic-coded JPEG is not supported"},
        {"notes.gif", "GIF89a and nothing that follows the rules", "Error: Failed conversion step\n",
         "damaged image"},
        {"outside.pdb", outside, "Error: Failed preprocessing step\n", "record 1 lies outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, c.bytes);
        Result r = run({"-y", c.name, "out.pdb"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(endsWith(r.output, "\n" + c.message)) << r.output;
        EXPECT_EQ(r.errors, "norvoc32: " + c.name + ": " + c.reason + "\n");
    }
    EXPECT_NE(::access(at("out.pdb").c_str(), F_OK), 0);
}

TEST_F(CliTest, HelpAndVersionAnswerOnStandardOutput) {
    std::string help = kUsage;
    for (size_t p; (p = help.find("<Hit return to continue>\n\n")) != std::string::npos;)
        help.erase(p, std::strlen("<Hit return to continue>\n\n"));
    const struct {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{"--help"}, help, 0},
        {{"-y", "--help", "book.txt"}, help, 0},
        {{"--version"}, "norvoc32 2.55\n", 0},
        {{"--version", "--help"}, "norvoc32 2.55\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.errors, "");
    }
    // After "--" it is a file name; any other long option stays unknown.
    Result named = run({"--", "--version"});
    EXPECT_TRUE(endsWith(named.output, "Error: Failed to open source file --version\n")) << named.output;
    Result other = run({"--verbose"});
    EXPECT_EQ(other.output.substr(0, 39), "Unrecognized option ignored: --verbose\n");
}

TEST_F(CliTest, ADefaultDestinationThatIsTheSourceSaysWhatToDo) {
    put("book.pdb", makePalmDoc({"Some text of a book.\n"}, 1, {}, 21));
    Result r = run({"book.pdb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(endsWith(r.output, "Error: The source and destination file names are identical.\n"));
    EXPECT_EQ(r.errors,
              "norvoc32: book.pdb: the default destination is the source itself; name a destination\n");
    // Named twice, the user has named it: nothing more to say.
    r = run({"book.pdb", "book.pdb"});
    EXPECT_EQ(r.errors, "");
}

// On a terminal, the step lines and the final message never continue the
// name the progress line left: the line is blanked first.
TEST_F(CliTest, ATerminalLineIsBlankedBeforeAStepLineTakesIt) {
    ASSERT_EQ(mkdir(at("a-folder-with-a-rather-long-name").c_str(), 0755), 0);
    put("index.html",
        "<html><body><a href=\"a-folder-with-a-rather-long-name/and-a-long-page-name.html\">x</a>");
    put("a-folder-with-a-rather-long-name/and-a-long-page-name.html", "<html><body>The page.</body></html>");
    RunOptions o;
    o.input = Input::Terminal;
    o.outputToTerminal = true;
    Cli cli(work, tmp, {"-y", "index.html", "out.pdb"}, o);
    ASSERT_TRUE(cli.readUntil("Conversion successfully completed.\n"));
    EXPECT_EQ(cli.finish(), 0);
    const std::string blank = std::string(79, ' ') + "\r";
    const std::string& out = cli.output;
    int steps = 0;
    for (size_t p = out.find("Step "); p != std::string::npos; p = out.find("Step ", p + 1), ++steps)
        EXPECT_EQ(out.compare(p - blank.size(), blank.size(), blank), 0) << out.substr(p - 40, 80);
    EXPECT_EQ(steps, 3);
    EXPECT_TRUE(endsWith(out, blank + "\nConversion successfully completed.\n"));
    // Not a terminal: the transcript as ever, the name continued.
    Result plain = run({"-y", "index.html", "out.pdb"});
    EXPECT_NE(plain.output.find("100%\r 10%\rStep 3 of 4"), std::string::npos) << plain.output;
}

// A cancelling signal ends a long one-image conversion, which reports its
// progress without a line of its own, and the earlier document stays.
TEST_F(CliTest, ASignalCancelsAOneImageConversion) {
    put("big.bmp", greyBitmap(8000, 8000));
    put("big.pdb", "precious");
    auto cli = start({"-y", "big.bmp"});
    ASSERT_TRUE(cli->readUntil(kStart));
    cli->sendSignal(SIGTERM);
    EXPECT_EQ(cli->finish(), 0);
    EXPECT_EQ(cli->output, summary("big.bmp", "big.pdb", "big") + kStart + "\nConversion canceled.\n");
    EXPECT_EQ(readFile(at("big.pdb")), "precious");
    EXPECT_EQ(directoryEntries(work), (std::set<std::string>{"big.bmp", "big.pdb"}));
}

}  // namespace
}  // namespace norvo::test
