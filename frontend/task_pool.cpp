#include "frontend/task_pool.h"

#include <unistd.h>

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

// One batch in flight and the threads that serve it. Every field is guarded
// by mutex_; a task runs with the mutex released.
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
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = task;
        args_ = args;
        count_ = count;
        next_ = 0;
        running_ = 0;
        lock.unlock();
        wake_.notify_all();
        lock.lock();
        work(lock);
        done_.wait(lock, [this] { return next_ == count_ && running_ == 0; });
        task_ = nullptr;
    }

private:
    // Runs tasks of the current batch until none is left to hand out.
    void work(std::unique_lock<std::mutex>& lock) {
        while (task_ != nullptr && next_ < count_) {
            void (*task)(void*) = task_;
            void* arg = args_[next_++];
            running_ += 1;
            lock.unlock();
            task(arg);
            lock.lock();
            running_ -= 1;
        }
        if (next_ == count_ && running_ == 0) done_.notify_all();
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
            if (stopping_) return;
            work(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;  // a batch has tasks to hand out, or the pool stops
    std::condition_variable done_;  // the batch's last task returned
    std::vector<std::thread> threads_;
    void (*task_)(void*) = nullptr;
    void* const* args_ = nullptr;
    uint32_t count_ = 0, next_ = 0, running_ = 0;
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
