// Running code on the interface thread from a worker thread.
#pragma once

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Jobs handed to the thread this object lives in. The jobs travel through a
// queue of our own under a std::mutex, so that what a worker hands over is
// ordered with what the interface thread reads, also for race detectors.
class CGuiCaller : public QObject {
    Q_OBJECT
  public:
    explicit CGuiCaller(QObject* parent = nullptr) : QObject(parent) {}

    // Runs `job` on this object's thread and returns when it has run; on that
    // thread itself it runs at once. The thread must keep its event loop going.
    void Call(const std::function<void()>& job);
    // Queues `job` for this object's thread and returns at once.
    void Post(std::function<void()> job);

    // Runs `function` through Call and hands back its result.
    template <typename Function>
    auto Get(Function&& function) -> decltype(function()) {
        decltype(function()) result{};
        Call([&] { result = function(); });
        return result;
    }

  private:
    struct CJob {
        std::function<void()> work;
        bool done = false;
    };

    Q_INVOKABLE void RunPending();
    bool OnOwnThread() const;

    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<CJob>> pending;
};
