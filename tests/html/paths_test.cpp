/*
 * Pins down the address functions through tables of inputs with exact expected strings, from
 * classifying and joining addresses to the site keys and hashes made from them. normalizePath
 * rewrites its argument in place, while the functions that split, join or extract text write to a
 * buffer the caller supplies. Address results are limited to 2047 characters plus a NUL, so the
 * length tests use inputs at and beyond that limit and look for changed bytes after the buffer.
 * The two checksum functions are held against zlib as an independent reference. The tests share
 * helpers but no state, so they can run in any order.
 */
#include "engine/html/paths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace norvo::test {
namespace {

// An overrun that happened to write this same byte would go unnoticed, so a long test input should
// not put a "Z" into an output. The one used for siteKey is folded to "z" before it is stored.
constexpr char kGuardByte = '\x5A';
// Only overruns that land in these 64 bytes are detected; a write further out falls outside the
// vector altogether.
constexpr size_t kGuardSize = 64;

// An output buffer of the given capacity followed by guard bytes, to show
// that an operation writes nothing past its buffer.
class GuardedBuffer {
public:
    // The usable part is filled with the guard byte too, so a fresh buffer holds no NUL and
    // reading it as a string relies on the tested function to terminate it. A capacity of 0 still
    // gives a valid pointer, which then points at the first guard byte.
    explicit GuardedBuffer(size_t capacity = kAddressCapacity)
        : capacity_(capacity), bytes_(capacity + kGuardSize, kGuardByte) {}
    char* data() { return bytes_.data(); }
    // Scanning starts at capacity_, the first byte the tested function may not touch; the contents
    // before it are left to the caller to compare.
    bool guardIntact() const {
        for (size_t i = capacity_; i < bytes_.size(); ++i) {
            if (bytes_[i] != kGuardByte) return false;
        }
        return true;
    }

private:
    size_t capacity_;
    std::vector<char> bytes_;
};

// The input lengths around the 2047-character limit.
constexpr size_t kLongLengths[] = {2047, 2048, 5000};

// Copies the address first because normalizePath edits its argument. The address must be shorter
// than kAddressCapacity, as strcpy does not check, and must not be one that normalizePath answers
// with null, since a std::string cannot be built from a null pointer.
std::string normalized(const std::string& address) {
    char buffer[kAddressCapacity];
    strcpy(buffer, address.c_str());
    return normalizePath(buffer);
}

// A drive path needs a letter, a colon and a separator, so "C:x" and "1:\x" are both relative. Web
// prefixes need both slashes: "http:/h" is relative too. Letter case does not matter in a prefix.
// A single leading backslash counts as relative, but a leading "/" is root-relative, even when
// doubled as in "//host/x".
TEST(ClassifyPath, RecognisesEachKindByItsPrefix) {
    const struct {
        const char* address;
        PathKind kind;
    } cases[] = {
        {"", RelativeReference},
        {"page.htm", RelativeReference},
        {R"(C:\x)", DrivePath},
        {"c:/x", DrivePath},
        {"C:x", RelativeReference},
        {"C:", RelativeReference},
        {R"(1:\x)", RelativeReference},
        {R"(\\server\share)", UncPath},
        {R"(\x)", RelativeReference},
        {"/x", RootRelativePath},
        {"//host/x", RootRelativePath},
        {"http://h/", WebAddress},
        {"HTTP://h/", WebAddress},
        {"http:/h", RelativeReference},
        {"https://h/", WebAddress},
        {"HTTPS://h/", WebAddress},
        {"https:/h", RelativeReference},
        {"File://x", FileUrl},
        {"MAILTO:a@b", MailAddress},
        {"JavaScript:void(0)", ScriptAddress},
        {"NORVO:other.pdb", ExternalDocument},
        {"ftp://h/", FtpAddress},
        {"f:/x", DrivePath},  // the drive test comes before the prefixes
    };
    for (const auto& c : cases) EXPECT_EQ(classifyPath(c.address), c.kind) << c.address;
}

TEST(DirectoryOf, EndsAfterTheLastSeparatorPastTheHost) {
    const struct {
        const char* address;
        const char* directory;
    } cases[] = {
        {"http://host/dir/page.htm", "http://host/dir/"},
        {"http://host", ""},
        {"http://host/", "http://host/"},
        {"https://host/dir/page.htm", "https://host/dir/"},
        {"https://host", ""},
        {R"(http://host\a)", R"(http://host\)"},
        {"file:///C|/d/a.htm", "file:///C|/d/"},
        {R"(C:\a\b.htm)", R"(C:\a\)"},
        {R"(C:\a/b\c.htm)", R"(C:\a/b\)"},
        {"/x.htm", "/"},
        {"a//b", "a//"},
        {"page.htm", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[kAddressCapacity];
        EXPECT_STREQ(directoryOf(c.address, out), c.directory) << c.address;
    }
}

// Shows why the order of calls matters: normalizing appends the "/" that directoryOf then finds.
// Without that step the same kind of address gives an empty directory, as in the table above.
TEST(DirectoryOf, OfANormalizedWebAddressWithoutPathIsTheWholeAddress) {
    const std::string address = normalized("http://Host.example");
    char out[kAddressCapacity];
    EXPECT_STREQ(directoryOf(address.c_str(), out), "http://Host.example/");
}

// Later hashes stay in the fragment: "a#b#c" gives "a" and "b#c". A missing hash and a trailing
// one both give an empty fragment, so the outputs cannot tell these two apart.
TEST(SplitFragment, SplitsAtTheFirstHash) {
    const struct {
        const char* address;
        const char* path;
        const char* fragment;
    } cases[] = {
        {"a.htm#top", "a.htm", "top"}, {"a.htm", "a.htm", ""}, {"a.htm#", "a.htm", ""},
        {"#top", "", "top"},           {"a#b#c", "a", "b#c"},  {"", "", ""},
    };
    for (const auto& c : cases) {
        char path[kAddressCapacity];
        char fragment[kAddressCapacity];
        ASSERT_EQ(splitFragment(c.address, path, fragment), 1) << c.address;
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(fragment, c.fragment);
    }
}

// The limit applies to each part, not to the sum: 2047 + "#" + 2047 makes 4095 characters and
// still succeeds.
TEST(SplitFragment, FailsWhenEitherPartExceeds2047Characters) {
    const std::string longest(2047, 'p');
    const std::string tooLong(2048, 'p');
    const struct {
        std::string address;
        int result;
    } cases[] = {
        {longest + "#" + longest, 1},
        {tooLong + "#f", 0},
        {"p#" + tooLong, 0},
        {std::string(5000, 'p'), 0},
    };
    for (const auto& c : cases) {
        GuardedBuffer path;
        GuardedBuffer fragment;
        EXPECT_EQ(splitFragment(c.address.c_str(), path.data(), fragment.data()), c.result)
            << c.address.size();
        // On failure the contents of the two buffers are left unspecified here; only their guards
        // are checked.
        if (c.result == 1) {
            EXPECT_EQ(std::string(path.data()), longest);
            EXPECT_EQ(std::string(fragment.data()), longest);
        }
        EXPECT_TRUE(path.guardIntact());
        EXPECT_TRUE(fragment.guardIntact());
    }
}

// A missing separator is added in the style of the base: "C:\docs" gains a backslash, "/home/a" a
// slash. Since the slash-only bases do not accept a backslash as their end, "/home/a\" still gains
// one. A reference starting with one backslash replaces the path of a drive base, so
// "C:\docs\sub\" with "\x.htm" gives "C:\x.htm". Dot segments are joined as they stand and left
// for normalizePath.
TEST(ResolveReference, JoinsByTheKindOfBaseAndReference) {
    const struct {
        const char* base;
        const char* reference;
        const char* result;  // null: fails
    } cases[] = {
        // Drive and UNC bases take "\" or "/" as their last separator.
        {R"(C:\docs\)", "img/a.gif", R"(C:\docs\img/a.gif)"},
        {R"(C:\docs)", "a.htm", R"(C:\docs\a.htm)"},
        {"C:/docs/", "a.htm", "C:/docs/a.htm"},
        {R"(C:\docs\sub\)", R"(\x.htm)", R"(C:\x.htm)"},
        {R"(\\srv\share)", "a.htm", R"(\\srv\share\a.htm)"},
        {R"(\\srv\share\)", R"(\x)", R"(\\x)"},
        // The others only take "/".
        {"/home/a", "b.txt", "/home/a/b.txt"},
        {R"(/home/a\)", "b", R"(/home/a\/b)"},
        {"/home/a/", R"(\b)", R"(\b)"},
        {"http://h/dir/", "x.htm", "http://h/dir/x.htm"},
        {"http://h/dir/", "", "http://h/dir/"},
        {"http://h", "x", "http://h/x"},
        {"file:///C|/d/", "x", "file:///C|/d/x"},
        {"file:///C|/d/", R"(\x)", R"(file://\x)"},
        // A root-relative reference keeps a web address's scheme and host.
        {"http://h/dir/", "/x.html", "http://h/x.html"},
        {"http://h", "/x", "http://h/x"},
        {R"(http://h\d\)", "/x", "http://h/x"},
        {"https://h/dir/", "/x.html", "https://h/x.html"},
        {"https://h", "/x", "https://h/x"},
        {"https://h/dir/", "../x.htm", "https://h/dir/../x.htm"},
        // Any other non-relative reference is taken as it is.
        {R"(C:\docs\)", "/x.htm", "/x.htm"},
        {"file:///C|/d/", "/x", "/x"},
        {"http://h/d/", "mailto:a@b", "mailto:a@b"},
        {"dir/", "FTP://f/x", "FTP://f/x"},
        {"mailto:x", R"(C:\x)", R"(C:\x)"},
        {"http://h/", "http://o/p", "http://o/p"},
        {"http://h/", R"(\\srv\x)", R"(\\srv\x)"},
        // A relative reference needs a base of kind 1 to 5.
        {"dir/", "a.htm", nullptr},
        {"", "a.htm", nullptr},
        {"mailto:x", "a.htm", nullptr},
        {"javascript:x", "a.htm", nullptr},
        {"norvo:x", "a.htm", nullptr},
        {"ftp://h/", "a.htm", nullptr},
        {"dir/", "/a.htm", "/a.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        char out[kAddressCapacity];
        const char* result = resolveReference(c.base, c.reference, out);
        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            // Compares pointers, not text: success returns the caller's own buffer. The assertion
            // also ends the test on an unexpected null, before out is read uninitialised.
            ASSERT_EQ(result, out);
            EXPECT_STREQ(out, c.result);
        }
    }
}

// The base of 2045 characters gains a "/" to make 2046, which leaves room for just one character
// of "xyz".
TEST(ResolveReference, CutsTheJoinAt2047AndRefusesBasesOf2046) {
    const std::string base2045 = "/" + std::string(2044, 'b');
    char out[kAddressCapacity];
    ASSERT_NE(resolveReference(base2045.c_str(), "xyz", out), nullptr);
    EXPECT_EQ(std::string(out), base2045 + "/x");

    const std::string base2046 = "/" + std::string(2045, 'b');
    EXPECT_EQ(resolveReference(base2046.c_str(), "x", out), nullptr);
    // 7 + 2039 makes 2046 characters, so the base is refused even though a root-relative reference
    // would keep only its scheme and host.
    EXPECT_EQ(resolveReference(("http://" + std::string(2039, 'h')).c_str(), "/x", out), nullptr);

    for (size_t length : kLongLengths) {
        SCOPED_TRACE(length);
        // Each of the three references is exactly length characters long, prefix included.
        const std::string relative(length, 'r');
        const std::string rooted = "/" + std::string(length - 1, 'r');
        const std::string mail = "mailto:" + std::string(length - 7, 'm');
        const struct {
            const char* base;
            const std::string& reference;
            std::string result;
        } cases[] = {
            {"/d/", relative, "/d/" + relative.substr(0, 2044)},
            {"http://h", rooted, "http://h" + rooted.substr(0, 2039)},
            {"http://h/", mail, mail.substr(0, 2047)},
        };
        for (const auto& c : cases) {
            GuardedBuffer buffer;
            ASSERT_NE(resolveReference(c.base, c.reference.c_str(), buffer.data()), nullptr);
            EXPECT_EQ(std::string(buffer.data()), c.result);
            EXPECT_TRUE(buffer.guardIntact());
        }
    }
}

// Dot segments are resolved first, then the kind of the result selects the remaining steps.
// "\./\a%20b" starts as a relative reference, becomes "\\a%20b" and is then decoded as a UNC path.
// A "." or ".." with no separator after it stays, and a percent sign without two hex digits is
// copied unchanged, so "/%%41" gives "/%A". In file URLs "localhost" is dropped only as a whole
// host name: "localhostx" stays.
TEST(NormalizePath, RewritesIntoCanonicalForm) {
    const struct {
        const char* address;
        const char* result;
    } cases[] = {
        // Dot segments.
        {R"(C:\a\b\..\c.htm)", R"(C:\a\c.htm)"},
        {R"(C:\a\..\..\b)", R"(C:\b)"},
        {R"(\\server\..\b)", R"(\\server\b)"},
        {"http://host/../a", "http://host/a"},
        {"http://host/a/b/../../c", "http://host/c"},
        {"http://host/a/./././b", "http://host/a/b"},
        {"http://host/a/..", "http://host/a/.."},
        {"http://host/a/.", "http://host/a/."},
        // A POSIX path climbs as the system resolves it, up to its root.
        {"/a/../x", "/x"},
        {"/../x", "/x"},
        {"/tmp/x/y/../../../../tmp/x/y/p.html", "/tmp/x/y/p.html"},
        {"/tmp/x/y/../../../../../../../../../../../../../../../../../../../../etc/hostname",
         "/etc/hostname"},
        {"/a//b/../c", "/a//c"},
        {"/a//../c", "/c"},  // an empty segment is not climbed over
        {"//../x", "//x"},
        {"a/./b", "a/b"},
        {"./a", "./a"},
        {"norvo:x/../y", "norvo:x/y"},
        // Drive, UNC and root-relative paths: backslashes, then percent decoding.
        {"C:/a/b", R"(C:\a\b)"},
        {R"(C:\My%20Docs\%41%4a%4A)", R"(C:\My Docs\AJJ)"},
        {"/a%2fb%2Fc", "/a/b/c"},
        {"/100%", "/100%"},
        {"/%4", "/%4"},
        {"/%zz%4g", "/%zz%4g"},
        {"/%%41", "/%A"},
        {R"(\./\a%20b)", R"(\\a b)"},  // the kind is that of the result of the dot phase
        // Web addresses: a "/" when there is no path, no decoding.
        {"http://host", "http://host/"},
        {"HTTP://host", "HTTP://host/"},
        {R"(http://host\x)", R"(http://host\x/)"},
        {"http://host/a%20b", "http://host/a%20b"},
        {"https://host", "https://host/"},
        {"https://host/a/../b%20c", "https://host/b%20c"},
        {"https://host/../a", "https://host/a"},
        // File URLs.
        {"file:///C|/My%20Docs/a.htm", R"(C:\My Docs\a.htm)"},
        {"file:///c:/dir/a.htm", R"(c:\dir\a.htm)"},
        {"FILE:///D|", "D:"},
        {"file:////server/share/a%20b.htm", R"(\\server\share\a b.htm)"},
        {"file:///Cx/a%41", "/Cx/aA"},
        {"file:///etc/x.html", "/etc/x.html"},
        {"file://localhost/etc/x.html", "/etc/x.html"},
        {"FILE://LocalHost/C|/a", R"(C:\a)"},
        {"file:///etc/../../x.html", "/x.html"},
        {"file://localhost/a/b/../../../x", "/x"},
        {"file:///C|/a/../../b", R"(C:\b)"},
        {"file://localhostx/a", "localhostx/a"},
        {"file:///1/a", "/1/a"},
        {"file://host/a%20b", "host/a b"},
        {"file:///", "/"},
        {"file://", ""},
        // Other kinds: dot segments only.
        {"a/b/../c%20d", "a/c%20d"},
        {"mailto:a%20b", "mailto:a%20b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalized(c.address), c.result) << c.address;
}

// A path with an encoded NUL would name another file once decoded.
TEST(NormalizePath, AnEncodedNulNamesNoFile) {
    // One address for each route that reaches percent decoding: a rooted path, a drive path and a
    // file URL.
    for (const char* address : {"/tmp/p.html%00.txt", "C:/p.html%00", "file://localhost/a/x%00.html"}) {
        // Calls normalizePath directly, because normalized() would build a string from the null
        // result.
        char buffer[kAddressCapacity];
        strcpy(buffer, address);
        EXPECT_EQ(normalizePath(buffer), nullptr) << address;
        EXPECT_NE(std::string(buffer).find("%00"), std::string::npos) << buffer;  // left undecoded
    }
    // Decoding is a single pass: "%25" becomes "%", and the "%00" this forms is not decoded again.
    EXPECT_EQ(normalized("/p.html%2500.txt"), "/p.html%00.txt");
    EXPECT_EQ(normalized("http://host/p.html%00.txt"), "http://host/p.html%00.txt");  // never decoded
}

TEST(NormalizePath, StaysInsideItsBufferWhateverTheInputLength) {
    // A full-length web address has no room for the "/" and stays as it is.
    const std::string web2046 = "http://" + std::string(2039, 'h');
    // 7 + 2039 makes 2046 characters, so the added "/" just reaches the limit of 2047.
    EXPECT_EQ(normalized(web2046), web2046 + "/");
    const std::string web2047 = "http://" + std::string(2040, 'h');
    EXPECT_EQ(normalized(web2047), web2047);

    // Longer inputs fill the buffer without a NUL: they are cut to 2047.
    for (size_t length : kLongLengths) {
        SCOPED_TRACE(length);
        for (const std::string& address :
             {"/%20" + std::string(length - 4, 'a'), "http://" + std::string(length - 7, 'h')}) {
            // The input itself may be longer than kAddressCapacity here, so the buffer is sized
            // from the address, with its NUL and guard bytes behind it.
            std::vector<char> buffer(address.begin(), address.end());
            buffer.push_back(0);
            buffer.resize(buffer.size() + kGuardSize, kGuardByte);
            const std::vector<char> before = buffer;
            normalizePath(buffer.data());
            const std::string cut = address.substr(0, 2047);
            // The cut comes before the decoding: 2047 characters starting with "/%20" shrink to
            // 2045, and the text beyond the cut does not move up to fill the gap.
            EXPECT_EQ(std::string(buffer.data()), address[0] == '/' ? "/ " + cut.substr(4) : cut);
            // Everything from kAddressCapacity on must be unchanged. For the input of 5000 that
            // covers the rest of the address as well as the guard bytes.
            EXPECT_TRUE(std::equal(buffer.begin() + kAddressCapacity, buffer.end(),
                                   before.begin() + kAddressCapacity));
        }
    }
}

// The host is the text between "//" and the next slash, with no scheme required: "/a//b.c.d/e"
// gives "c.d". A port stays in the key, so the same host on another port is another site. An
// address without a host, such as a drive path, gives an empty key.
TEST(SiteKey, IsTheLastTwoLabelsOfTheHostFolded) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"http://a.b.c.d/x", "c.d"},
        {"http://Ab.One.Two/", "one.two"},
        {"http://one.two:8080/x", "one.two:8080"},
        {"ftp://Files.Example.ORG/pub", "example.org"},
        {"http://Host", "host"},
        {"https://www.Example.com/x", "example.com"},
        {"/a//b.c.d/e", "c.d"},
        {"file:///C|/x", ""},
        {R"(C:\docs\a.htm)", ""},
        {R"(\\srv\share)", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[kSiteKeyCapacity];
        EXPECT_STREQ(siteKey(c.address, out), c.key) << c.address;
    }
}

// Characters are dropped from the front: a host of "A" and 255 "k" loses its "A". In the third
// case "b." + 252 + "z" is exactly 255, so the key fits whole once the label "a" is gone.
TEST(SiteKey, KeepsTheLast255CharactersOfALongKey) {
    const struct {
        std::string host;
        std::string key;
    } cases[] = {
        {std::string(255, 'k'), std::string(255, 'k')},
        {"A" + std::string(255, 'k'), std::string(255, 'k')},
        {"a.b." + std::string(252, 'k') + "Z", "b." + std::string(252, 'k') + "z"},
        {"w." + std::string(5000, 'k'), std::string(255, 'k')},
    };
    for (const auto& c : cases) {
        GuardedBuffer key(kSiteKeyCapacity);
        siteKey(("http://" + c.host + "/p").c_str(), key.data());
        EXPECT_EQ(std::string(key.data()), c.key) << c.host.size();
        EXPECT_TRUE(key.guardIntact());
    }
}

// Only the first argument is an address; the second is taken as a finished key, neither folded nor
// shortened. "A.com" therefore fails against the folded "a.com", and so does "b.a.com". An empty
// key matches addresses that have no host.
TEST(SameSite, ComparesTheKeyExactly) {
    EXPECT_EQ(sameSite("http://www.A.com/x", "a.com"), 1);
    EXPECT_EQ(sameSite("http://www.a.com/x", "A.com"), 0);
    EXPECT_EQ(sameSite("http://www.a.com/x", "b.a.com"), 0);
    EXPECT_EQ(sameSite(R"(C:\docs\a.htm)", ""), 1);
    EXPECT_EQ(sameSite("/home/b.htm", ""), 1);
    EXPECT_EQ(sameSite("http://x.a.com/", ""), 0);
}

// The capacity includes the NUL: with 4, "Html" is cut to "htm", and with 1 only the empty string
// fits. A slash, backslash or colon after the last dot means that the name has no extension, and a
// leading dot counts as the last one when it is the only one.
TEST(FileExtension, IsTheTextAfterTheLastDotOfTheName) {
    const struct {
        const char* name;
        uint32_t capacity;
        int fold;
        const char* extension;
    } cases[] = {
        {"a.HTM", 8, 0, "HTM"},     {"a.HTM", 8, 1, "htm"},
        {"a.tar.GZ", 8, 1, "gz"},   {".htaccess", 16, 0, "htaccess"},
        {"dir.x/a", 8, 1, ""},      {R"(dir.x\a)", 8, 1, ""},
        {"c.d:a", 8, 1, ""},        {"a.", 8, 1, ""},
        {"noext", 8, 1, ""},        {"", 8, 1, ""},
        {"a.Html", 4, 1, "htm"},    {"a.html", 1, 1, ""},
        {"a.\xC4X", 8, 1, "\xC4x"},  // only ASCII letters fold
    };
    for (const auto& c : cases) {
        GuardedBuffer out(c.capacity);
        EXPECT_STREQ(fileExtension(c.name, out.data(), c.capacity, c.fold), c.extension) << c.name;
        EXPECT_TRUE(out.guardIntact());
    }
    // With capacity 0 the guard starts at the first byte, so even a lone terminating NUL would
    // show. The return value is ignored, as there is no string to read.
    GuardedBuffer none(0);
    fileExtension("a.htm", none.data(), 0, 1);
    EXPECT_TRUE(none.guardIntact());
}

// zlib's crc32 inverts the register before and after the bytes, so its value is the complement of
// the raw register the engine returns.
uint32_t zlibCrc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The default is the all-ones start value; passing an earlier result instead continues that
// checksum over further bytes.
uint32_t register32(const std::string& bytes, uint32_t crc = 0xFFFFFFFFu) {
    return crc32Update(static_cast<uint32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()),
                       crc);
}

TEST(Crc32Update, MatchesZlibWithoutTheFinalInversion) {
    EXPECT_EQ(~register32("123456789"), 0xCBF43926u);  // the CRC-32 check value
    EXPECT_EQ(register32(""), 0xFFFFFFFFu);

    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(20240601);
    for (size_t length : {1, 3, 255, 256, 4097, 70000}) {
        std::string bytes(length, 0);
        for (char& b : bytes) b = static_cast<char>(random());
        EXPECT_EQ(~register32(bytes), zlibCrc(bytes)) << length;
        const size_t cut = length / 3;
        // The result of the first part, still uninverted, is the start value for the second, and
        // the two must equal one pass. For length 1 the cut is 0, which also tests chaining from
        // an empty part.
        EXPECT_EQ(register32(bytes.substr(cut), register32(bytes.substr(0, cut))), register32(bytes));
    }
}

// Folding touches only ASCII letters: the bytes C4 and E4, one letter in two cases in Latin-1,
// keep different hashes. An empty address leaves the register at its start value.
TEST(AddressHash, IsTheRegisterOfTheFoldedAddress) {
    EXPECT_EQ(addressHash(""), 0xFFFFFFFFu);
    EXPECT_EQ(~addressHash("HTTP://Host/A.htm"), zlibCrc("http://host/a.htm"));
    EXPECT_EQ(addressHash("HTTP://Host/A.htm"), addressHash("http://host/a.htm"));
    EXPECT_EQ(~addressHash("\xC4"), zlibCrc("\xC4"));
    EXPECT_NE(addressHash("\xC4"), addressHash("\xE4"));
}

}  // namespace
}  // namespace norvo::test
