// A test host with RecordStream and RecordIndex as temporary files, a job
// to count into, and working files made from bytes built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assembly/record_writer.h"
#include "engine/html/style_stack.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo::test {

// Little helpers to lay out working-file entries in host byte order.
inline void le(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put(std::string& s, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Bytes written out as hexadecimal pairs; spaces are ignored.
inline std::string hex(const char* h) {
    std::string out;
    for (const char* p = h; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// One style working-file entry.
inline std::string styleEntry(uint32_t position, const StyleRecord& style) {
    std::string s;
    le(s, position, 4);
    s.append(reinterpret_cast<const char*>(&style), sizeof style);
    return s;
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

// Runs an encoder once cleanly, then once for every seek, read, write and
// alloc call it made, with that call failing: every such run must report
// failure and leave nothing open or allocated. setup(f) prepares the
// inputs; its host calls are not counted. run(f) returns the encoder's
// result.
template <class Setup, class Run>
void sweepEncoderFaults(Setup setup, Run run) {
    TestHost clean;
    {
        RecordFixture f;
        setup(f);
        f.host.resetFaultsAndCounters();
        ASSERT_TRUE(run(f));
        for (const FaultKind& k : {kSeekFault, kReadFault, kWriteFault, kAllocFault}) clean.*k.calls = f.host.*k.calls;
    }
    for (const FaultKind& k : {kSeekFault, kReadFault, kWriteFault, kAllocFault}) {
        for (int n = 1; n <= clean.*k.calls; ++n) {
            SCOPED_TRACE(std::string(k.name) + " call " + std::to_string(n));
            RecordFixture f;
            setup(f);
            f.host.resetFaultsAndCounters();
            f.host.*k.fault = n;
            EXPECT_FALSE(run(f));
            f.closeAll();
            EXPECT_EQ(f.host.leftovers(), "");
        }
    }
}

}  // namespace norvo::test
