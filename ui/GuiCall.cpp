/*
 * Moves work from other threads onto the thread that owns the CGuiCaller. Call and Post put a job
 * in a queue guarded by the mutex and queue a RunPending event; RunPending then takes jobs from
 * the front until none is left. Call also waits on the condition variable until its own job is
 * marked done, while Post does not wait.
 */
#include "ui/GuiCall.h"

#include <QMetaObject>
#include <QThread>

bool CGuiCaller::OnOwnThread() const {
    return QThread::currentThread() == thread();
}

void CGuiCaller::Call(const std::function<void()>& job) {
    if (OnOwnThread()) {
        job();
        return;
    }
    auto entry = std::make_shared<CJob>();
    entry->work = job;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(entry);
    }
    // Named method: the event carries no data of ours.
    QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
    // The predicate also covers a job that finished before this wait began.
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return entry->done; });
}

void CGuiCaller::Post(std::function<void()> job) {
    auto entry = std::make_shared<CJob>();
    entry->work = std::move(job);
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(entry);
    }
    QMetaObject::invokeMethod(this, "RunPending", Qt::QueuedConnection);
}

void CGuiCaller::RunPending() {
    for (;;) {
        std::shared_ptr<CJob> entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending.empty()) {
                return;
            }
            entry = pending.front();
            pending.pop_front();
        }
        // Run without the mutex, so a job may itself use Call or Post.
        entry->work();
        {
            std::lock_guard<std::mutex> lock(mutex);
            entry->done = true;
        }
        finished.notify_all();
    }
}
