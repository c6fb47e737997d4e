// A test host with RecordStream and RecordIndex as temporary files, a job
// to count into, and working files made from bytes built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assembly/record_writer.h"
#include "tests/support/document_reader.h"
#include "tests/support/test_host.h"

namespace norvo::test {

// Little helpers to lay out working-file entries in host byte order.
inline void le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

struct RecordFixture {
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    HtmlJob job = {};
    FileHandle stream = cb->openTemp(cb->userData);
    FileHandle index = cb->openTemp(cb->userData);
    std::vector<FileHandle> inputs;

    ~RecordFixture() { closeAll(); }

    void closeAll() {
        for (FileHandle h : inputs) cb->close(cb->userData, h);
        inputs.clear();
        if (stream) cb->close(cb->userData, stream);
        if (index) cb->close(cb->userData, index);
        stream = index = nullptr;
    }

    RecordWriter writer() { return RecordWriter(cb, stream, index, &job); }

    // A temporary working file holding bytes, positioned at its start.
    FileHandle input(const std::string& bytes) {
        FileHandle h = cb->openTemp(cb->userData);
        if (!bytes.empty()) cb->write(cb->userData, h, static_cast<uint32_t>(bytes.size()), bytes.data());
        cb->seek(cb->userData, h, 0, 0);
        inputs.push_back(h);
        return h;
    }

    std::vector<std::string> records() const {
        std::string error;
        std::vector<std::string> r = splitRecordStream(host.contents(stream), host.contents(index), &error);
        EXPECT_EQ(error, "");
        return r;
    }
};

}  // namespace norvo::test
