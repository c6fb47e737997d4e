// Building PalmDOC databases by hand and running the DOC input on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/norvo.h"
#include "engine/textinput/doc_input.h"
#include "tests/support/test_host.h"

namespace norvo::test {

// A Palm database of type "TEXt" holding the given records back to back.
inline std::string buildDatabase(const std::vector<std::string>& records) {
    const uint32_t count = static_cast<uint32_t>(records.size());
    std::string out(78 + 8 * count + 2, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(p, "book", 4);
    std::memcpy(p + 60, "TEXtREAd", 8);
    put16be(p + 76, count);
    uint32_t offset = static_cast<uint32_t>(out.size());
    for (uint32_t k = 0; k < count; ++k) {
        put32be(p + 78 + 8 * k, offset);
        p[78 + 8 * k + 5] = static_cast<uint8_t>(k);
        offset += static_cast<uint32_t>(records[k].size());
    }
    for (const std::string& r : records) out += r;
    return out;
}

// Record 0 of a PalmDOC: compression, text length, text record count.
inline std::string docHeader(uint16_t compression, uint16_t textRecordCount, uint32_t textLength = 0) {
    std::string h(16, '\0');
    auto* p = reinterpret_cast<uint8_t*>(h.data());
    put16be(p, compression);
    put32be(p + 4, textLength);
    put16be(p + 8, textRecordCount);
    put16be(p + 10, 4096);
    return h;
}

// A 20-byte bookmark record: name (at most 16 bytes, zero-padded), position.
inline std::string bookmark(const std::string& name, uint32_t position) {
    std::string b(20, '\0');
    b.replace(0, name.size(), name);
    put32be(reinterpret_cast<uint8_t*>(b.data()) + 16, position);
    return b;
}

// A database whose text records are given (compression as stated) and
// whose bookmark records follow them.
inline std::string buildDoc(uint16_t compression, const std::vector<std::string>& text,
                            const std::vector<std::string>& after = {}) {
    std::vector<std::string> records{docHeader(compression, static_cast<uint16_t>(text.size()))};
    records.insert(records.end(), text.begin(), text.end());
    records.insert(records.end(), after.begin(), after.end());
    return buildDatabase(records);
}

struct DocRun {
    StepResult result;
    std::string text;
    std::string recordStream;
    std::string recordIndex;
    InputJob job;
};

// Runs convertDoc on the database in host's file "book.pdb" and checks that
// nothing is left open or allocated afterwards.
inline DocRun runDoc(TestHost& host, const ConversionOptions& options = {}) {
    const HostCallbacks* cb = host.callbacks();
    ConversionRequest request;
    request.host = cb;
    request.options = options;
    FileHandle source = cb->open(cb->userData, "book.pdb", 0);
    FileHandle text = cb->openTemp(cb->userData);
    FileHandle stream = cb->openTemp(cb->userData);
    FileHandle index = cb->openTemp(cb->userData);
    DocRun run{};
    run.result = convertDoc(request.host, request.options, source, text, index, stream, &run.job);
    run.text = host.contents(text);
    run.recordStream = host.contents(stream);
    run.recordIndex = host.contents(index);
    for (FileHandle h : {index, stream, text, source}) cb->close(cb->userData, h);
    EXPECT_EQ(host.liveBlocks(), 0);
    EXPECT_EQ(host.openHandles(), 0);
    EXPECT_EQ(host.badFrees, 0);
    return run;
}

inline DocRun runDoc(const std::string& database, const ConversionOptions& options = {}) {
    TestHost host;
    host.setFile("book.pdb", database);
    return runDoc(host, options);
}

}  // namespace norvo::test
