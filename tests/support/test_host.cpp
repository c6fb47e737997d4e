/*
 * Simulates the engine's host in memory: files, temporary files, allocations, progress, notices
 * and task running. The constructor fills a callback table with static functions, which get back
 * to the object through userData. Open handles and live blocks are kept in maps, so a slot looks
 * its argument up before using it and misuse is counted. Each slot that can fail counts its calls
 * and fails the one whose number the test chose. After a run, leftovers() sums up what was not
 * released or was misused.
 */
#include "tests/support/test_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace norvo::test {

// The bytes of one file, shared by its name entry and its open handles. Removing or replacing the
// name therefore leaves open handles on the old bytes.
struct TestHost::Node {
    std::vector<uint8_t> data;
    bool temporary = false;
};

// One opening of a file; two handles on the same node have separate positions and write
// permission.
struct TestHost::Handle {
    std::shared_ptr<Node> node;
    std::string name;  // empty for temporary files
    uint32_t position = 0;
    bool writable = false;
};

static TestHost* self(void* u) { return static_cast<TestHost*>(u); }

// Marks one slot call in progress for the length of its scope and counts a
// call that begins while another is in progress.
class TestHost::CallGuard {
public:
    explicit CallGuard(TestHost* t) : t_(t) {
        // fetch_add returns the count before the increment, so anything but 0 means that another
        // slot call has not finished yet.
        if (t_->callsInProgress_.fetch_add(1) != 0) ++t_->concurrentCalls;
    }
    ~CallGuard() { t_->callsInProgress_.fetch_sub(1); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    TestHost* t_;
};

TestHost::TestHost() {
    table_.userData = this;
    table_.open = &open_;
    table_.close = &close_;
    table_.seek = &seek_;
    table_.read = &read_;
    table_.write = &write_;
    table_.openTemp = &openTemp_;
    table_.alloc = &alloc_;
    table_.free = &free_;
    table_.progress = &progress_;
    table_.describe = &describe_;
    table_.notice = &notice_;
    table_.runTasks = &runTasks_;
    // The environment can set the thread count for a whole test run. Text that is not a number
    // gives 0, which runs tasks serially.
    if (const char* threads = std::getenv("NORVO_TEST_TASK_THREADS")) taskThreads = std::atoi(threads);
}

void TestHost::notice_(void* u, int kind, const char* name, const char* detail, uint32_t count) {
    TestHost* t = self(u);
    CallGuard guard(t);
    // A null detail is recorded as "(null)", so a test can tell it from an empty one.
    t->notices.push_back({kind, name != nullptr ? name : "", detail != nullptr ? detail : "(null)", count});
}

TestHost::~TestHost() {
    // Blocks the engine never freed are released here, so a leak shows through liveBlocks() rather
    // than as lost memory of the test program.
    for (auto& b : blocks_) std::free(b.first);
}

void TestHost::setOrigin(const std::string& name, const std::string& contentType,
                         const std::string& finalAddress) {
    origins_[name] = {contentType, finalAddress};
}

// Looks the origin up by the name the handle was opened with. A result of 0 means none is known,
// and origin is then left untouched.
int TestHost::describe_(void* u, FileHandle h, HandleOrigin* origin) {
    TestHost* t = self(u);
    CallGuard guard(t);
    auto handle = t->handles_.find(static_cast<Handle*>(h));
    if (handle == t->handles_.end()) return 0;
    auto found = t->origins_.find(handle->second->name);
    if (found == t->origins_.end()) return 0;
    // snprintf cuts a string that is too long to the field's size and still terminates it.
    std::snprintf(origin->contentType, sizeof origin->contentType, "%s", found->second.first.c_str());
    std::snprintf(origin->finalAddress, sizeof origin->finalAddress, "%s", found->second.second.c_str());
    return 1;
}

void TestHost::setFile(const std::string& name, const std::string& bytes) {
    setFile(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TestHost::setFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto node = std::make_shared<Node>();
    node->data = bytes;
    files_[name] = node;
}

bool TestHost::hasFile(const std::string& name) const { return files_.count(name) != 0; }

std::string TestHost::file(const std::string& name) const {
    auto it = files_.find(name);
    if (it == files_.end()) return std::string();
    return std::string(it->second->data.begin(), it->second->data.end());
}

std::vector<uint8_t> TestHost::fileBytes(const std::string& name) const {
    auto it = files_.find(name);
    if (it == files_.end()) return {};
    return it->second->data;
}

void TestHost::removeFile(const std::string& name) { files_.erase(name); }

// Gives the whole file whatever the handle's position, and does not move it or count as a read.
std::string TestHost::contents(FileHandle h) const {
    auto it = handles_.find(static_cast<Handle*>(h));
    if (it == handles_.end()) return std::string();
    const auto& d = it->second->node->data;
    return std::string(d.begin(), d.end());
}

int TestHost::openHandles() const { return static_cast<int>(handles_.size()); }
int TestHost::liveBlocks() const { return static_cast<int>(blocks_.size()); }

int TestHost::tempFiles() const {
    int n = 0;
    for (auto& h : handles_)
        if (h.second->node->temporary) ++n;
    return n;
}

// Empty when nothing is amiss. A temporary file left open appears twice, as "1 open handles, 1
// temporary files".
std::string TestHost::leftovers() const {
    std::string s;
    auto note = [&](const char* what, int n) {
        if (n != 0) s += std::string(s.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    note("open handles", openHandles());
    note("live blocks", liveBlocks());
    note("temporary files", tempFiles());
    note("double closes", doubleCloses);
    note("bad frees", badFrees);
    note("concurrent slot calls", concurrentCalls);
    return s;
}

// The request points at this host's table, so the host must outlive it. The fixed time keeps the
// clock out of the results.
ConversionRequest TestHost::requestFor(const char* source, const char* destination, const char* title) const {
    ConversionRequest request;
    request.host = &table_;
    request.sourcePath = source;
    request.destinationPath = destination;
    request.title = title;
    request.localTime = kFixedTime;
    return request;
}

// Files, limits, task counts and the misuse counters stay as they are, so leftovers() still
// reports double closes and bad frees from before the reset.
void TestHost::resetFaultsAndCounters() {
    failAlloc = failOpen = failOpenTemp = failSeek = failRead = failWrite = 0;
    cancelAtProgress = 0;
    allocCalls = openCalls = openTempCalls = seekCalls = readCalls = writeCalls = 0;
    progressCalls = closeCalls = freeCalls = 0;
    progress.clear();
    notices.clear();
}

FileHandle TestHost::open_(void* u, const char* name, int mode) {
    TestHost* t = self(u);
    CallGuard guard(t);
    // Counting starts at 1, so a fault number of 0 never matches. With failOpen at 3 only the
    // third call fails and the fourth works again; the other fault counters follow the same
    // pattern.
    if (++t->openCalls == t->failOpen) return nullptr;
    if (mode < 0 || mode > 2) return nullptr;
    auto it = t->files_.find(name);
    std::shared_ptr<Node> node;
    // Mode 0 needs an existing file and is read-only, mode 1 starts an empty one, and mode 2 opens
    // the file for writing, creating it if absent. All start at position 0.
    if (mode == 0) {
        if (it == t->files_.end()) return nullptr;
        node = it->second;
    } else if (mode == 1) {
        node = std::make_shared<Node>();
        t->files_[name] = node;
    } else {
        if (it == t->files_.end()) {
            node = std::make_shared<Node>();
            t->files_[name] = node;
        } else {
            node = it->second;
        }
    }
    auto h = std::make_unique<Handle>();
    h->node = node;
    h->name = name;
    h->writable = mode != 0;
    Handle* raw = h.get();
    // The handle's address is its key, which lets the other slots check a handle without
    // dereferencing it.
    t->handles_[raw] = std::move(h);
    return raw;
}

int TestHost::close_(void* u, FileHandle h) {
    TestHost* t = self(u);
    CallGuard guard(t);
    ++t->closeCalls;
    auto it = t->handles_.find(static_cast<Handle*>(h));
    // A handle that is not open is counted but still answered with success, so the mistake shows
    // in leftovers() and not in the engine's behavior.
    if (it == t->handles_.end()) {
        ++t->doubleCloses;
        return 1;
    }
    t->handles_.erase(it);  // a temporary node dies with its only handle
    return 1;
}

int32_t TestHost::seek_(void* u, FileHandle h, int32_t off, int whence) {
    TestHost* t = self(u);
    CallGuard guard(t);
    if (++t->seekCalls == t->failSeek) return -1;
    auto it = t->handles_.find(static_cast<Handle*>(h));
    if (it == t->handles_.end()) return -1;
    Handle* hd = it->second.get();
    int64_t base;
    switch (whence) {
        case 0:
            base = 0;
            break;
        case 1:
            base = hd->position;
            break;
        case 2:
            base = static_cast<int64_t>(hd->node->data.size());
            break;
        default:
            return -1;
    }
    // The sum is made in 64 bits so it cannot overflow, and the limit keeps it within the return
    // type. A position past the end is allowed: reads there give 0 bytes.
    int64_t pos = base + off;
    if (pos < 0 || pos > INT32_MAX) return -1;
    hd->position = static_cast<uint32_t>(pos);
    return static_cast<int32_t>(pos);
}

int32_t TestHost::read_(void* u, FileHandle h, uint32_t n, void* buf) {
    TestHost* t = self(u);
    CallGuard guard(t);
    if (++t->readCalls == t->failRead) return -1;
    auto it = t->handles_.find(static_cast<Handle*>(h));
    if (it == t->handles_.end()) return -1;
    Handle* hd = it->second.get();
    const auto& d = hd->node->data;
    if (hd->position >= d.size()) return 0;
    uint32_t avail = static_cast<uint32_t>(d.size()) - hd->position;
    // Reads may be short: at position 8 of a 10-byte file, a request for 5 bytes gives 2.
    uint32_t k = n < avail ? n : avail;
    if (k > 0) std::memcpy(buf, d.data() + hd->position, k);
    hd->position += k;
    return static_cast<int32_t>(k);
}

int32_t TestHost::write_(void* u, FileHandle h, uint32_t n, const void* buf) {
    TestHost* t = self(u);
    CallGuard guard(t);
    if (++t->writeCalls == t->failWrite) return -1;
    auto it = t->handles_.find(static_cast<Handle*>(h));
    if (it == t->handles_.end()) return -1;
    Handle* hd = it->second.get();
    if (!hd->writable) return -1;
    auto& d = hd->node->data;
    uint64_t end = static_cast<uint64_t>(hd->position) + n;
    // The limit applies to each file's size, not to their sum, and 0 means none. With a limit of
    // 100, writing 20 bytes at position 90 stores 10 and returns 10, like a full disk.
    if (t->diskLimit != 0 && end > t->diskLimit) {
        n = hd->position >= t->diskLimit ? 0 : t->diskLimit - hd->position;
        end = static_cast<uint64_t>(hd->position) + n;
    }
    // Growing with zeros also fills the gap left by a seek past the end.
    if (end > d.size()) d.resize(end, 0);
    if (n > 0) std::memcpy(d.data() + hd->position, buf, n);
    hd->position += n;
    return static_cast<int32_t>(n);
}

FileHandle TestHost::openTemp_(void* u) {
    TestHost* t = self(u);
    CallGuard guard(t);
    if (++t->openTempCalls == t->failOpenTemp) return nullptr;
    auto h = std::make_unique<Handle>();
    h->node = std::make_shared<Node>();
    h->node->temporary = true;
    h->writable = true;
    Handle* raw = h.get();
    t->handles_[raw] = std::move(h);
    return raw;
}

void* TestHost::alloc_(void* u, uint32_t size) {
    TestHost* t = self(u);
    CallGuard guard(t);
    if (++t->allocCalls == t->failAlloc) return nullptr;
    // A refused request has already been counted, so it uses up a number in the failAlloc
    // sequence.
    if (t->refuseAlloc && t->refuseAlloc(size)) return nullptr;
    // A request for 0 bytes still takes one, so success never looks like a null result.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    std::memset(p, 0xA5, size);  // contents are undefined; make reliance on zeros show
    t->blocks_[p] = size;
    return p;
}

int TestHost::free_(void* u, void* p) {
    TestHost* t = self(u);
    CallGuard guard(t);
    ++t->freeCalls;
    auto it = t->blocks_.find(p);
    // Null and already freed pointers end here too: they are counted and never reach std::free.
    if (it == t->blocks_.end()) {
        ++t->badFrees;
        return 1;
    }
    std::free(p);
    t->blocks_.erase(it);
    return 1;
}

int TestHost::progress_(void* u, int kind, void* data) {
    TestHost* t = self(u);
    CallGuard guard(t);
    ProgressEvent e{kind, 0, std::string()};
    if (kind == Percent && data != nullptr) e.percent = *static_cast<int32_t*>(data);
    if ((kind == ItemName || kind == ItemNameWithPercent) && data != nullptr)
        e.name = static_cast<const char*>(data);
    // The event is stored before the answer is chosen, so the report that was answered with cancel
    // is in the list too.
    t->progress.push_back(e);
    if (++t->progressCalls == t->cancelAtProgress) return 0;
    return 1;
}

// Takes no CallGuard, because a slot called from inside a task would otherwise count as concurrent
// with this call.
void TestHost::runTasks_(void* u, uint32_t count, void (*task)(void* arg), void* const* args) {
    TestHost* t = self(u);
    ++t->taskBatches;
    t->tasksRun += static_cast<int>(count);
    const uint32_t threads = t->taskThreads > 1 ? static_cast<uint32_t>(t->taskThreads) : 1;
    if (threads == 1) {
        for (uint32_t i = 0; i < count; ++i) task(args[i]);
        return;
    }
    // The lock covers only the claiming of an index. Tasks run outside it and can overlap, yet
    // each index is handed out once.
    std::mutex m;
    uint32_t next = 0;
    auto serve = [&] {
        for (;;) {
            uint32_t i;
            {
                std::lock_guard<std::mutex> lock(m);
                if (next == count) return;
                i = next++;
            }
            task(args[i]);
        }
    };
    std::vector<std::thread> pool;
    // No more threads start than there are tasks: 3 tasks with 8 threads allowed start 3.
    for (uint32_t k = 0; k < threads && k < count; ++k) pool.emplace_back(serve);
    // Joining before the return is required: the threads use locals of this function, and the
    // caller may rely on every task having finished.
    for (auto& th : pool) th.join();
}

}  // namespace norvo::test
