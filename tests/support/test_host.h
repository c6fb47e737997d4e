// A host for engine tests: in-memory named files and temporary files, a
// counting allocator, recorded progress reports and fault injection.
//
// Faults: set failAlloc / failOpen / failOpenTemp / failSeek / failRead /
// failWrite to N (1-based) to make the Nth call of that slot fail (alloc
// returns null, open/openTemp return null, seek/read/write return -1);
// cancelAtProgress = N makes the Nth progress report answer 0. 0 = never.
// Counters of every slot's calls are kept, so a sweep can run once cleanly,
// read how many calls of a kind it made, and then fail each one in turn.
//
// Tasks: runTasks runs a batch in index order on the calling thread, or,
// with taskThreads = N > 1, on N threads started for the batch, so that
// ThreadSanitizer sees the tasks race if they share memory. taskThreads
// starts as the environment's NORVO_TEST_TASK_THREADS (0 when unset). The
// other slots are not safe to call concurrently, which is what the task
// contract promises; a call from a second thread while one is in progress
// is counted in concurrentCalls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/host.h"
#include "engine/norvo.h"

namespace norvo::test {

struct ProgressEvent {
    int kind;
    int32_t percent;   // for Percent reports, else 0
    std::string name;  // for ItemName / ItemNameWithPercent, else empty
};

// A notice the engine told (host.h, NoticeKind).
struct NoticeEvent {
    int kind;
    std::string name;    // empty for null
    std::string detail;  // "(null)" for null: the host's own reason
    uint32_t count;
};

class TestHost {
public:
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The callback table; its userData points at this host.
    const HostCallbacks* callbacks() const { return &table_; }
    HostCallbacks* mutableCallbacks() { return &table_; }

    // Named files (what open sees).
    void setFile(const std::string& name, const std::string& bytes);
    void setFile(const std::string& name, const std::vector<uint8_t>& bytes);
    bool hasFile(const std::string& name) const;
    std::string file(const std::string& name) const;  // empty when absent
    std::vector<uint8_t> fileBytes(const std::string& name) const;
    void removeFile(const std::string& name);

    // What describe tells of handles opened by name afterwards, as a host
    // that fetched them would: the declared type and the final address.
    // Handles of names without an origin are plain files.
    void setOrigin(const std::string& name, const std::string& contentType, const std::string& finalAddress);

    // Direct use of a handle's data from a test (for a handle from open or
    // openTemp that is still open).
    std::string contents(FileHandle h) const;

    // Limits: a named file or temp file can't grow beyond this (write
    // returns a short count), for "disk full" tests. 0 = no limit.
    uint32_t diskLimit = 0;

    // When set, alloc refuses (returns null) every request for which it
    // answers true, as a host short of memory refuses large blocks.
    std::function<bool(uint32_t size)> refuseAlloc;

    // Threads that run each batch of tasks; 0 or 1 runs them in order on the
    // calling thread.
    int taskThreads = 0;

    // Fault injection; see above.
    int failAlloc = 0, failOpen = 0, failOpenTemp = 0, failSeek = 0, failRead = 0, failWrite = 0;
    int cancelAtProgress = 0;

    // Call counters.
    int allocCalls = 0, openCalls = 0, openTempCalls = 0, seekCalls = 0, readCalls = 0, writeCalls = 0,
        progressCalls = 0, closeCalls = 0, freeCalls = 0;
    int taskBatches = 0, tasksRun = 0;  // batches through runTasks, and their tasks
    int concurrentCalls = 0;            // slot calls made while another was in progress

    // Resource accounting.
    int openHandles() const;  // handles from open and openTemp not yet closed
    int liveBlocks() const;   // blocks from alloc not yet freed
    int tempFiles() const;    // temporary files that exist (open ones)
    int doubleCloses = 0;     // close of a handle not open
    int badFrees = 0;         // free of a block not live

    std::vector<ProgressEvent> progress;
    std::vector<NoticeEvent> notices;  // every notice, in order

    // What a run left behind that it should not have: open handles, live
    // blocks, temporary files, double closes, bad frees. Empty when clean.
    std::string leftovers() const;

    // The time every request from requestFor carries.
    static constexpr LocalTime kFixedTime{2026, 12, 22, 3, 4, 5};

    // A request to convert the named file into another on this host, with
    // the default options and the fixed time.
    ConversionRequest requestFor(const char* source, const char* destination, const char* title) const;

    void resetFaultsAndCounters();

private:
    struct Node;
    struct Handle;
    static FileHandle open_(void* u, const char* name, int mode);
    static int close_(void* u, FileHandle h);
    static int32_t seek_(void* u, FileHandle h, int32_t off, int whence);
    static int32_t read_(void* u, FileHandle h, uint32_t n, void* buf);
    static int32_t write_(void* u, FileHandle h, uint32_t n, const void* buf);
    static FileHandle openTemp_(void* u);
    static void* alloc_(void* u, uint32_t size);
    static int free_(void* u, void* p);
    static int progress_(void* u, int kind, void* data);
    static int describe_(void* u, FileHandle h, HandleOrigin* origin);
    static void notice_(void* u, int kind, const char* name, const char* detail, uint32_t count);
    static void runTasks_(void* u, uint32_t count, void (*task)(void* arg), void* const* args);
    class CallGuard;

    HostCallbacks table_;
    std::map<std::string, std::shared_ptr<Node>> files_;
    std::map<Handle*, std::unique_ptr<Handle>> handles_;
    std::map<void*, uint32_t> blocks_;
    std::map<std::string, std::pair<std::string, std::string>> origins_;
    std::atomic<int> callsInProgress_{0};
};

}  // namespace norvo::test
