/*
 * Runs each job on its own std::thread and tracks it with a shared done flag, which the thread
 * sets once its work returns or throws. Start reaps finished threads under the mutex before adding
 * one, so the list holds mostly live workers. JoinAll closes the pool and joins the rest.
 */
#include "app/worker_pool.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

WorkerPool::~WorkerPool() { JoinAll(); }

bool WorkerPool::Start(std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return false;
    ReapFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The flag is held through a shared_ptr, so the thread can still set it while the vector moves
    // its Worker entries.
    workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                  try {
                                      work();
                                  } catch (...) {
                                  }
                                  done->store(true);
                              }),
                              done});
    return true;
}

bool WorkerPool::StartBehind(std::function<void()> work)
{
    return Start([work = std::move(work)] {
        // This thread's own nice value (a thread id names one thread here), not the process's: ten steps below
        // the one it was started with.
        const auto self = static_cast<id_t>(gettid());
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, self);
        // getpriority may legitimately return -1, so the errno cleared just above tells a failure
        // apart; on failure the priority is left unchanged. 19 is the lowest priority, so a nice
        // of 15 becomes 19.
        if (errno == 0)
            setpriority(PRIO_PROCESS, self, std::min(now + 10, 19));
        work();
    });
}

void WorkerPool::ReapFinishedLocked()
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WorkerPool::JoinAll()
{
    std::vector<Worker> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        // Joined outside the lock, so a worker that calls Start (now refused) or Running cannot
        // deadlock against this wait.
        running.swap(workers_);
    }
    for (Worker& worker : running) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

std::size_t WorkerPool::Running() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Worker& worker : workers_)
        n += worker.done->load() ? 0 : 1;
    return n;
}
