// A test host with RecordStream and RecordIndex as temporary files, a job
// to count into, and working files made from bytes built in the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/container/record_writer.h"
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

// Item working-file entries: the 44-byte header, then the payload.
inline std::string item(uint32_t position, uint32_t kind, const std::string& payload = "") {
    std::string s(44, '\0');
    put(s, 0, position, 4);
    put(s, 4, kind, 4);
    put(s, 8, static_cast<uint32_t>(payload.size()), 4);
    return s + payload;
}
inline std::string ruleItem(uint32_t position, uint32_t align, uint32_t noShade, int32_t size,
                            int32_t width) {
    std::string s = item(position, 1);
    put(s, 12, align, 4);
    put(s, 16, noShade, 4);
    put(s, 20, static_cast<uint32_t>(size), 4);
    put(s, 24, static_cast<uint32_t>(width), 4);
    return s;
}
inline std::string pageEndItem(uint32_t position) { return item(position, 2); }
struct ImageRef {
    uint32_t position = 0, align = 0, border = 0, dataOffset = 0;
    uint16_t width = 0, height = 0, number = 0;
    int32_t duplicateOf = -1;
    std::string address = "a.gif";
};
inline std::string imageRefItem(const ImageRef& r) {
    std::string s = item(r.position, 3, r.address);
    put(s, 12, r.align, 4);
    put(s, 16, r.border, 4);
    put(s, 20, static_cast<uint32_t>(r.address.size()), 2);
    put(s, 24, r.dataOffset, 4);
    put(s, 32, r.width, 2);
    put(s, 34, r.height, 2);
    put(s, 36, r.number, 2);
    put(s, 40, static_cast<uint32_t>(r.duplicateOf), 4);
    return s;
}
inline std::string imageDataItem(uint16_t width, uint16_t height, uint16_t number, const std::string& data) {
    std::string s = item(0, 4, data);
    put(s, 12, width, 2);
    put(s, 14, height, 2);
    put(s, 16, number, 2);
    put(s, 20, static_cast<uint32_t>(data.size()), 4);
    return s;
}

// A link working-file entry.
inline std::string linkEntry(uint32_t start, uint32_t end, uint32_t target, uint8_t flags,
                             const std::string& address = "", const std::string& fragment = "") {
    std::string s(32, '\0');
    put(s, 0, 0xFFFFFFFF, 4);
    put(s, 4, start, 4);
    put(s, 8, end, 4);
    put(s, 12, target, 4);
    s[16] = static_cast<char>(flags);
    put(s, 20, 0xFFFFFFFF, 4);
    put(s, 24, 0xFFFFFFFF, 4);
    put(s, 28, static_cast<uint32_t>(address.size()), 2);
    put(s, 30, static_cast<uint32_t>(fragment.size()), 2);
    return s + address + fragment;
}

// A page working-file entry; next is -1 for the last.
inline std::string pageEntry(int32_t next, int32_t textStart, const std::string& address,
                             int32_t firstInbound = -1, uint32_t inboundCount = 0) {
    std::string s(40, '\0');
    put(s, 0, static_cast<uint32_t>(next), 4);
    put(s, 8, 0xFFFFFFFF, 4);
    put(s, 12, inboundCount, 4);
    put(s, 16, static_cast<uint32_t>(firstInbound), 4);
    put(s, 24, static_cast<uint32_t>(textStart), 4);
    put(s, 32, 0xFFFFFFFF, 4);
    put(s, 38, static_cast<uint32_t>(address.size()), 2);
    return s + address;
}

struct RecordFixture {
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    InputJob job = {};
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
        for (const FaultKind& k : {kSeekFault, kReadFault, kWriteFault, kAllocFault})
            clean.*k.calls = f.host.*k.calls;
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
