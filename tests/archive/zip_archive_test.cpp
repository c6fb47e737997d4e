// The ZIP reader against honest archives, hostile ones and every failure
// of the host.

#include "engine/archive/zip_archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"
#include "tests/support/zip_builder.h"

namespace norvo::test {
namespace {

// Sets the name, the data and the method switch and leaves every other field of ZipItem at its
// default. The hostile tests then overwrite fields such as size, crc or flags, so that the headers
// disagree with the data.
ZipItem item(const std::string& name, const std::string& data, bool deflate = true) {
    ZipItem i;
    i.name = name;
    i.data = data;
    i.deflate = deflate;
    return i;
}

// An archive open on a test host, closed (and checked clean) at the end.
struct Opened {
    TestHost host;
    FileHandle file = nullptr;
    ZipArchive archive{};
    ArchiveStatus status = ArchiveStatus::Damaged;

    explicit Opened(const std::string& bytes) {
        host.setFile("a.zip", bytes);
        const HostCallbacks* cb = host.callbacks();
        file = cb->open(cb->userData, "a.zip", OpenExisting);
        status = openArchive(cb, file, &archive);
    }
    ~Opened() {
        // An open that did not succeed is not followed by closeArchive, so openArchive has to
        // release whatever it took before failing; the leftovers check below would show the rest.
        // The file is closed after the archive, which still reads from it during extraction.
        if (status == ArchiveStatus::Opened) closeArchive(&archive);
        host.callbacks()->close(host.callbacks()->userData, file);
        EXPECT_EQ(host.leftovers(), "");
    }
    int32_t find(const std::string& name) const {
        return findEntry(&archive, name.data(), static_cast<uint32_t>(name.size()));
    }
    // Extracts into a fresh temporary file and hands back what was written even when the status is
    // a failure, so tests can check partial output. The index goes through a cast to unsigned: a
    // -1 from find would arrive as 4294967295.
    EntryStatus extract(int32_t index, std::string* out) {
        const HostCallbacks* cb = host.callbacks();
        FileHandle t = cb->openTemp(cb->userData);
        const EntryStatus s = extractToFile(&archive, static_cast<uint32_t>(index), t);
        *out = host.contents(t);
        cb->close(cb->userData, t);
        return s;
    }
};

std::string text(size_t n) {
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    s.resize(n);
    return s;
}

TEST(ZipArchive, ExtractsStoredAndDeflatedEntriesInEitherDirectoryForm) {
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64" : "plain");
        const std::string big = text(300000);
        ZipOptions options;
        options.zip64 = zip64;
        Opened z(buildZip({item("a.txt", "hello", false), item("dir/b.txt", big), item("empty", "", false)},
                          options));
        ASSERT_EQ(z.status, ArchiveStatus::Opened);
        EXPECT_EQ(z.archive.count, 3u);
        EXPECT_EQ(z.archive.recovered, 0);
        std::string out;
        EXPECT_EQ(z.extract(z.find("a.txt"), &out), EntryStatus::Extracted);
        EXPECT_EQ(out, "hello");
        EXPECT_EQ(z.extract(z.find("dir/b.txt"), &out), EntryStatus::Extracted);
        EXPECT_EQ(out, big);
        EXPECT_EQ(z.extract(z.find("empty"), &out), EntryStatus::Extracted);
        EXPECT_EQ(out, "");

        uint8_t* block = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(extractToMemory(&z.archive, z.find("a.txt"), 100, &block, &size), EntryStatus::Extracted);
        // Reads one byte past the reported size on purpose: extractToMemory puts a zero after the
        // data that size does not count. Here size is 5, and the 6 takes in the literal's own
        // terminator.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size + 1), std::string("hello", 6));
        z.host.callbacks()->free(z.host.callbacks()->userData, block);
        // The entry holds 300000 bytes against a limit of 1000. No block is freed after this
        // refusal, so one left allocated would show up when z is destroyed.
        EXPECT_EQ(extractToMemory(&z.archive, z.find("dir/b.txt"), 1000, &block, &size),
                  EntryStatus::TooLarge);
    }
}

TEST(ZipArchive, FindsNamesExactlyThenWithoutLetterCaseAndNeverUnsafeOnes) {
    Opened z(buildZip({item("OEBPS/Text/Ch1.xhtml", "1"), item("oebps/text/ch1.xhtml", "2"),
                       item("../up.txt", "x"), item("/etc/passwd", "x"), item("a\\b.txt", "x"),
                       item("C:boot.ini", "x"), item("a/../../b.txt", "x"), item("ok/..name", "y")}));
    ASSERT_EQ(z.status, ArchiveStatus::Opened);
    // The five are a leading "..", an absolute path, a backslash, a drive prefix and a ".." in the
    // middle of a path. "ok/..name" does not count, because there the two dots are just the start
    // of a longer name.
    EXPECT_EQ(z.archive.unsafeCount, 5u);
    std::string out;
    ASSERT_GE(z.find("OEBPS/Text/Ch1.xhtml"), 0);
    z.extract(z.find("OEBPS/Text/Ch1.xhtml"), &out);
    EXPECT_EQ(out, "1");
    // The exact spelling has to win although the first entry also matches when letter case is
    // ignored.
    z.extract(z.find("oebps/text/ch1.xhtml"), &out);
    EXPECT_EQ(out, "2");
    // Neither entry has this spelling and both match without letter case, so the earlier one in
    // the directory is taken.
    z.extract(z.find("OEBPS/TEXT/CH1.XHTML"), &out);
    EXPECT_EQ(out, "1");
    for (const char* unsafe : {"../up.txt", "/etc/passwd", "a\\b.txt", "C:boot.ini", "a/../../b.txt"})
        EXPECT_EQ(z.find(unsafe), -1) << unsafe;
    EXPECT_GE(z.find("ok/..name"), 0);
    EXPECT_EQ(z.find("missing"), -1);
}

// The hostile table: each archive, what extracting its one entry gives.
TEST(ZipArchive, RefusesHostileEntries) {
    const std::string zeros(20u << 20, '\0');  // deflates more than 1000:1
    // Takes the item by value and returns the changed copy, so one expression in the table can
    // build an entry and falsify one of its fields.
    auto with = [](ZipItem i, auto change) {
        change(i);
        return i;
    };
    struct Case {
        const char* what;
        ZipItem entry;
        EntryStatus expected;
    } cases[] = {
        {"a bomb: 20 MB of zeros", item("bomb", zeros), EntryStatus::Bomb},
        {"a size that lies small", with(item("liar", text(200000)), [](ZipItem& i) { i.size = 1000; }),
         EntryStatus::Damaged},
        {"a size that lies large", with(item("short", text(2000)), [](ZipItem& i) { i.size = 5000; }),
         EntryStatus::Damaged},
        {"beyond 256 MB", with(item("huge", text(100)), [](ZipItem& i) { i.size = (256u << 20) + 1; }),
         EntryStatus::TooLarge},
        {"the encryption flag", with(item("secret", "x"), [](ZipItem& i) { i.flags = 1; }),
         EntryStatus::Encrypted},
        {"the AES method", with(item("aes", "x"), [](ZipItem& i) { i.method = 99; }), EntryStatus::Encrypted},
        {"bzip2", with(item("bz", "x"), [](ZipItem& i) { i.method = 12; }), EntryStatus::Unsupported},
        {"a wrong CRC", with(item("crc", "data"), [](ZipItem& i) { i.crc = 1; }), EntryStatus::Damaged},
        {"data that is no deflate stream",
         with(item("junk", "text"),
              [](ZipItem& i) { i.compressedData = std::string("\xff\xff\xff\xff", 4); }),
         EntryStatus::Damaged},
        {"stored sizes that differ",
         with(item("stored", "abcdef", false), [](ZipItem& i) { i.compressedSize = 3; }),
         EntryStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened z(buildZip({c.entry}));
        // Every archive in the table must open: a bad entry is refused when it is extracted, not
        // when the directory is read.
        ASSERT_EQ(z.status, ArchiveStatus::Opened);
        std::string out;
        EXPECT_EQ(z.extract(0, &out), c.expected);
        // Whatever the status, no more than the declared size may reach the output. The "liar"
        // entry declares 1000 bytes for 200000 bytes of text, so at most 1000 may have been
        // written when it is found damaged.
        EXPECT_LE(out.size(), c.entry.size ? *c.entry.size : c.entry.data.size());
    }
}

TEST(ZipArchive, StopsAtOneGigabyteInAll) {
    // Five entries of 250 MB of zeros at a ratio under 1000:1 each (their
    // data padded with stored blocks is not needed: the limit is checked on
    // the declared sizes before a byte is read).
    std::vector<ZipItem> items;
    for (int i = 0; i < 5; ++i) {
        ZipItem e = item("part" + std::to_string(i), "x");
        e.size = 250u << 20;
        // 262144000 declared bytes over 300000 compressed ones is about 874:1, and 250 MB is below
        // the 256 MB limit for one entry, so neither of those checks can answer before the total
        // does.
        e.compressedData = std::string(300000, '\0');
        items.push_back(e);
    }
    Opened z(buildZip(items));
    ASSERT_EQ(z.status, ArchiveStatus::Opened);
    // Sets the running total by hand as if four entries had been extracted, 1000 MB in all; the
    // fifth would bring it to 1250 MB.
    z.archive.extracted = 4 * (250ull << 20);
    std::string out;
    EXPECT_EQ(z.extract(4, &out), EntryStatus::TooLarge);
    EXPECT_EQ(out, "");
}

TEST(ZipArchive, RefusesMoreThan65535Entries) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 70000; ++i) items.push_back(item(std::to_string(i), "", false));
    ZipOptions options;
    // The entry count in the plain end record has 16 bits and cannot express 70000, so the ZIP64
    // form is needed to declare it.
    options.zip64 = true;
    Opened z(buildZip(items, options));
    EXPECT_EQ(z.status, ArchiveStatus::TooManyEntries);
}

TEST(ZipArchive, ReadsTheLocalHeadersOfATruncatedArchive) {
    std::vector<ZipItem> items;
    for (int i = 0; i < 12; ++i)
        items.push_back(item(std::string("e").append(std::to_string(i)), text(3000 + 500 * i)));
    const std::string whole = buildZip(items);
    uint32_t previous = 0;
    for (size_t cut = 0; cut < whole.size(); cut += 1024) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        Opened z(whole.substr(0, cut));
        // A local header has 30 fixed bytes, the name "e0" takes 2, and 100 stand for some data.
        // With steps of 1024 just the empty archive at cut 0 falls below this; from 1024 on the
        // first entry must be recoverable.
        if (cut < 30 + 2 + 100) {
            EXPECT_EQ(z.status, ArchiveStatus::Damaged);
            continue;
        }
        ASSERT_EQ(z.status, ArchiveStatus::Opened);
        EXPECT_EQ(z.archive.recovered, 1);
        // A longer piece of the same archive may not yield fewer entries than a shorter one.
        EXPECT_GE(z.archive.count, previous);
        previous = z.archive.count;
        for (uint32_t i = 0; i < z.archive.count; ++i) {
            std::string out;
            // An entry cut off in the middle must not be listed at all, since each listed one has
            // to extract in full. Comparing with items[i] also requires recovered entries to keep
            // their order in the file.
            ASSERT_EQ(z.extract(static_cast<int32_t>(i), &out), EntryStatus::Extracted);
            EXPECT_EQ(out, items[i].data);
        }
    }
    // Depends on the last cut falling behind the data of the twelfth entry; other item sizes or
    // another step can change that.
    EXPECT_EQ(previous, 12u);
}

TEST(ZipArchive, ReleasesEverythingOnEveryHostFailure) {
    const std::string bytes = buildZip({item("a", text(50000)), item("b", "stored", false)});
    // Checks no status, because a fault may strike at any call; what counts is that nothing is
    // left over. The null tests are needed since open and openTemp can themselves fail during the
    // sweep.
    auto run = [&](TestHost& host) {
        host.setFile("a.zip", bytes);
        const HostCallbacks* cb = host.callbacks();
        FileHandle f = cb->open(cb->userData, "a.zip", OpenExisting);
        ZipArchive archive;
        if (f != nullptr && openArchive(cb, f, &archive) == ArchiveStatus::Opened) {
            for (uint32_t i = 0; i < archive.count; ++i) {
                FileHandle t = cb->openTemp(cb->userData);
                if (t != nullptr) {
                    extractToFile(&archive, i, t);
                    cb->close(cb->userData, t);
                }
            }
            closeArchive(&archive);
        }
        if (f != nullptr) cb->close(cb->userData, f);
        EXPECT_EQ(host.leftovers(), "");
    };
    TestHost clean;
    // The run without faults has to come first: sweepFaults is given this host after its calls
    // were made, not a fresh one.
    run(clean);
    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault},
                [&](TestHost& host, const FaultKind&, int) { run(host); });
}

}  // namespace
}  // namespace norvo::test
