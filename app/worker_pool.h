#pragma once
// The page workers' threads. Every worker the program starts runs here, so that shut-down can wait for all of
// them (after the service client has been told to cancel its transfers) before the stores they use go away.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work on a new thread at once. An exception that escapes work is swallowed. Refused (false) once
    // JoinAll has begun.
    bool Start(std::function<void()> work);
    // As Start, the thread below the normal priority: work that may run beside what the user waits for (the
    // window's first page, its render process) and is wanted only after it. Never work that takes a lock others
    // wait for (the database's): on a busy machine it would hold them up for as long as it is kept from a core.
    bool StartBehind(std::function<void()> work);
    // Waits for every running worker; later Start calls are refused.
    void JoinAll();
    std::size_t Running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinishedLocked();

    mutable std::mutex mutex_;
    std::vector<Worker> workers_;
    bool closed_ = false;
};
