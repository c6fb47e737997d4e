// Small conveniences over the host callback table shared by every stage of
// the engine: exact reads and writes, seeks that must land, progress reports,
// holders for host memory blocks and host file handles, big-endian packing
// and little-endian reading.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

// How a step that can be canceled ended.
enum class StepResult : uint8_t {
    Done,
    Canceled,  // a progress report was answered with 0
    Failed,    // a host call failed, or the input could not be read
    TooLong,   // failed: the text outgrew what one document holds
};

// The answer of a reader asked about a file.
enum class Probe : uint8_t {
    No,
    Yes,
    HostError,  // a host call failed: the answer is unknown
};

// Reports a progress event. True to go on, false when the host cancels.
// A host without a progress slot is never asked and never cancels.
inline bool reportProgress(const HostCallbacks* host, int kind, void* data) {
    if (host->progress == nullptr) return true;
    return host->progress(host->userData, kind, data) != 0;
}

inline bool reportPercent(const HostCallbacks* host, int32_t percent) {
    return reportProgress(host, Percent, &percent);
}

// Tells the host a notice (see NoticeKind); a host without the slot hears
// nothing.
inline void reportNotice(const HostCallbacks* host, int kind, const char* name, const char* detail,
                         uint32_t count = 0) {
    if (host->notice != nullptr) host->notice(host->userData, kind, name, detail, count);
}

// Runs task(args[i]) for every i below count through the host's runTasks
// slot, or in order on this thread when the host has none (see runTasks in
// engine/core/host.h for what the tasks may do).
inline void runTasks(const HostCallbacks* host, uint32_t count, void (*task)(void* arg), void* const* args) {
    if (count == 0) return;
    if (host->runTasks != nullptr && count > 1) {
        host->runTasks(host->userData, count, task, args);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) task(args[i]);
}

// One task of a batch whose tasks run different functions: the batch is run
// with runTaskCall as its task and pointers to TaskCalls as its arguments.
struct TaskCall {
    void (*run)(void* arg);
    void* arg;
};

inline void runTaskCall(void* call) {
    const TaskCall* c = static_cast<const TaskCall*>(call);
    c->run(c->arg);
}

// The text of a notice, built in place: strings and numbers (with a comma
// between groups of three digits, as "238,600,192"). What does not fit the
// buffer is cut off; the text stays NUL-terminated.
class NoticeText {
public:
    NoticeText& add(const char* text) {
        while (*text != 0 && length_ + 1 < sizeof text_) text_[length_++] = *text++;
        text_[length_] = 0;
        return *this;
    }
    NoticeText& add(uint64_t n) {
        char digits[32];
        int k = 0, shown = 0;
        do {
            if (shown > 0 && shown % 3 == 0) digits[k++] = ',';
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
            ++shown;
        } while (n != 0);
        while (k > 0 && length_ + 1 < sizeof text_) text_[length_++] = digits[--k];
        text_[length_] = 0;
        return *this;
    }
    const char* text() const { return text_; }
    bool empty() const { return length_ == 0; }

private:
    char text_[160] = {};
    uint32_t length_ = 0;
};

// True when exactly count bytes were read.
inline bool readExact(const HostCallbacks* host, FileHandle h, uint32_t count, void* buffer) {
    return host->read(host->userData, h, count, buffer) == static_cast<int32_t>(count);
}

// True when exactly count bytes were written.
inline bool writeExact(const HostCallbacks* host, FileHandle h, uint32_t count, const void* buffer) {
    return host->write(host->userData, h, count, buffer) == static_cast<int32_t>(count);
}

// True when the position could be set to offset from the start.
inline bool seekTo(const HostCallbacks* host, FileHandle h, int32_t offset) {
    return host->seek(host->userData, h, offset, FromStart) == offset;
}

// The size of the file (its position is left at the end), or -1.
inline int32_t seekEnd(const HostCallbacks* host, FileHandle h) {
    return host->seek(host->userData, h, 0, FromEnd);
}

// Owns one block from the host's allocator and frees it when it goes.
class HostBlock {
public:
    HostBlock(const HostCallbacks* host, uint32_t size)
        : host_(host), p_(host->alloc(host->userData, size)) {}
    ~HostBlock() {
        if (p_ != nullptr) host_->free(host_->userData, p_);
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    void* get() const { return p_; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    const HostCallbacks* host_;
    void* p_;
};

// Owns one handle from the host (open or openTemp) and closes it when it
// goes, unless release() gave it up first. A null handle is held as none.
class HostFile {
public:
    HostFile(const HostCallbacks* host, FileHandle h) : host_(host), h_(h) {}
    ~HostFile() {
        if (h_ != nullptr) host_->close(host_->userData, h_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    FileHandle get() const { return h_; }
    // Gives the handle up without closing it; the caller closes it.
    FileHandle release() {
        FileHandle h = h_;
        h_ = nullptr;
        return h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    const HostCallbacks* host_;
    FileHandle h_;
};

inline void put16be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put32be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t get16be(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

inline uint32_t get32be(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Little-endian fields, as the image formats store them.
inline uint32_t get16le(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

inline uint32_t get32le(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace norvo
