// The source reader: a region of a file read byte by byte through its
// window and block by block past it.
#include "engine/images/source_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

struct ReaderFixture {
    TestHost host;
    ImageWorkspace ws{};
    FileHandle file = nullptr;
    std::string bytes;
    explicit ReaderFixture(size_t size) {
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 31 + (i >> 8)));
        host.setFile("img", bytes);
        file = host.callbacks()->open(host.callbacks()->userData, "img", 0);
        ws = {host.callbacks(), nullptr, 0};
    }
    ~ReaderFixture() { host.callbacks()->close(host.callbacks()->userData, file); }
    int at(size_t i) const { return static_cast<uint8_t>(bytes[i]); }
};

TEST(SourceReader, ReadsARegionBytewiseAcrossWindowsAndAfterRepositioning) {
    ReaderFixture f(1500);
    SourceReader r;
    ASSERT_TRUE(openReader(&r, &f.ws, f.file, 100, kReaderToEnd));
    EXPECT_EQ(r.length, 1400u);
    for (uint32_t i = 0; i < 1400; ++i) ASSERT_EQ(readByte(&r), f.at(100 + i)) << i;
    EXPECT_EQ(readByte(&r), -1);  // position = length
    EXPECT_EQ(readerPosition(&r), 1400u);

    setReaderPosition(&r, 700);
    EXPECT_EQ(readByte(&r), f.at(800));
    setReaderPosition(&r, 3);  // before the window
    EXPECT_EQ(readByte(&r), f.at(103));
    setReaderPosition(&r, 5000);  // never checked, only read
    EXPECT_EQ(readByte(&r), -1);

    ASSERT_TRUE(openReader(&r, &f.ws, f.file, 10, 20));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(readByte(&r), f.at(10 + i));
    EXPECT_EQ(readByte(&r), -1);

    EXPECT_FALSE(openReader(&r, &f.ws, f.file, 1501, kReaderToEnd));
    EXPECT_TRUE(openReader(&r, &f.ws, f.file, 1500, kReaderToEnd));
    EXPECT_EQ(readByte(&r), -1);
}

TEST(SourceReader, BlocksReadPastTheFileFailWithoutMoving) {
    ReaderFixture f(1000);
    SourceReader r;
    ASSERT_TRUE(openReader(&r, &f.ws, f.file, 0, 10));
    uint8_t buf[600];
    EXPECT_EQ(readByte(&r), f.at(0));
    EXPECT_TRUE(readBlock(&r, 600, buf));  // the region's length is not consulted
    EXPECT_EQ(buf[599], f.at(600));
    EXPECT_EQ(readerPosition(&r), 601u);
    EXPECT_FALSE(readBlock(&r, 400, buf));
    EXPECT_EQ(readerPosition(&r), 601u);
    EXPECT_TRUE(readBlock(&r, 399, buf));
    EXPECT_EQ(buf[398], f.at(999));
}

TEST(SourceReader, FailingHostCallsEndReadsWithMinusOne) {
    ReaderFixture f(100);
    SourceReader r;
    // A region reaching past the end of the file reads short: that is the
    // end of the data, not a failure of the host.
    ASSERT_TRUE(openReader(&r, &f.ws, f.file, 90, 20));
    uint8_t tail[20];
    EXPECT_FALSE(readBlock(&r, 20, tail));
    EXPECT_EQ(readByte(&r), -1);
    EXPECT_FALSE(f.ws.hostFailed);

    f.host.failSeek = f.host.seekCalls + 1;
    EXPECT_FALSE(openReader(&r, &f.ws, f.file, 0, kReaderToEnd));
    ASSERT_TRUE(openReader(&r, &f.ws, f.file, 0, kReaderToEnd));
    f.host.failRead = f.host.readCalls + 1;
    EXPECT_EQ(readByte(&r), -1);
    EXPECT_EQ(readByte(&r), f.at(0));  // the next attempt reads again
    f.host.failSeek = f.host.seekCalls + 1;
    EXPECT_FALSE(readBlock(&r, 4, f.bytes.data()));
    EXPECT_EQ(readerPosition(&r), 1u);
    EXPECT_TRUE(f.ws.hostFailed);
}

}  // namespace
}  // namespace norvo::test
