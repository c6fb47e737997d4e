#include "frontend/task_pool.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "frontend/transcript.h"

namespace norvo {

namespace {

// One batch in flight and the threads that serve it. A batch is published
// under mutex_ (its task, arguments, count and a new generation); its tasks
// are then handed out without the mutex, by advancing cursor_, which holds
// the generation in its high half and the next task's index in its low
// half, so a thread that comes late to a batch never takes a task of the
// next one. Only as many threads are woken as the batch can keep busy, and
// through a relay: the caller wakes one thread and starts its own share at
// once, and that thread wakes the others the batch needs. The last task to return wakes
// the caller.
class TaskPool {
public:
    // Starts workers - 1 threads, or as many as the system grants: the
    // calling thread alone still runs every batch.
    explicit TaskPool(uint32_t workers) {
        try {
            threads_.reserve(workers);
            for (uint32_t i = 1; i < workers; ++i) threads_.emplace_back([this] { serve(); });
        } catch (const std::exception&) {
            // Out of threads or memory: the pool keeps those it started.
        }
    }

    ~TaskPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void run(uint32_t count, void (*task)(void*), void* const* args) {
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation = ++generation_;
            task_ = task;
            args_ = args;
            count_ = count;
            unfinished_.store(count, std::memory_order_relaxed);
            cursor_.store(generation << 32, std::memory_order_release);
            toWake_ = count - 1 < threads_.size() ? count - 1 : threads_.size();
            if (toWake_ > 0) toWake_ -= 1;
        }
        if (count > 1) wake_.notify_one();
        work(generation, task, args, count);
        if (unfinished_.load(std::memory_order_acquire) != 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return unfinished_.load(std::memory_order_acquire) == 0; });
        }
    }

private:
    // Wakes n more threads (without mutex_, so that they need not wait for
    // it).
    void wake(size_t n) {
        if (n + 1 >= threads_.size()) {
            wake_.notify_all();
        } else {
            for (size_t i = 0; i < n; ++i) wake_.notify_one();
        }
    }

    // Runs tasks of the batch of this generation until none is left to hand
    // out.
    void work(uint64_t generation, void (*task)(void*), void* const* args, uint32_t count) {
        for (;;) {
            uint64_t v = cursor_.load(std::memory_order_acquire);
            do {
                if ((v >> 32) != (generation & 0xFFFFFFFFu) || (v & 0xFFFFFFFFu) >= count) return;
            } while (!cursor_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel));
            task(args[v & 0xFFFFFFFFu]);
            if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_all();
            }
        }
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            const size_t others = toWake_;
            toWake_ = 0;
            void (*task)(void*) = task_;
            void* const* args = args_;
            const uint32_t count = count_;
            lock.unlock();
            if (others > 0) wake(others);
            work(seen, task, args, count);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a new batch, or the pool stops
    std::condition_variable done_;  // the batch's last task returned
    std::vector<std::thread> threads_;
    // The batch, written under mutex_ before its generation is published.
    void (*task_)(void*) = nullptr;
    void* const* args_ = nullptr;
    uint32_t count_ = 0;
    uint64_t generation_ = 0;
    size_t toWake_ = 0;  // threads the batch has still to wake
    std::atomic<uint64_t> cursor_{0};
    std::atomic<uint32_t> unfinished_{0};
    bool stopping_ = false;
};

}  // namespace

std::optional<uint32_t> parseJobCount(const char* value) {
    if (value == nullptr || *value < '0' || *value > '9') return std::nullopt;
    unsigned long n = 0;
    for (const char* p = value; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(*p - '0');
        if (n > kMaxWorkers) n = kMaxWorkers + 1;  // stays above the cap, never overflows
    }
    if (n == 0) return std::nullopt;
    return n > kMaxWorkers ? kMaxWorkers : static_cast<uint32_t>(n);
}

uint32_t consoleWorkerCount() {
    static const uint32_t count = [] {
        const char* jobs = std::getenv("NORVO_JOBS");
        if (jobs != nullptr) {
            if (std::optional<uint32_t> n = parseJobCount(jobs)) return *n;
            std::fflush(transcript());  // the progress shown so far comes first
            std::fprintf(stderr, "norvoc32: NORVO_JOBS is not a count of 1 to %u workers; ignored\n",
                         static_cast<unsigned>(kMaxWorkers));
        }
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        if (online < 1) return 1u;
        return online > static_cast<long>(kMaxWorkers) ? kMaxWorkers : static_cast<uint32_t>(online);
    }();
    return count;
}

void poolRunTasks(void*, uint32_t count, void (*task)(void* arg), void* const* args) {
    const uint32_t workers = consoleWorkerCount();
    if (workers <= 1 || count <= 1) {
        for (uint32_t i = 0; i < count; ++i) task(args[i]);
        return;
    }
    static TaskPool pool(workers);
    pool.run(count, task, args);
}

}  // namespace norvo
