#pragma once

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

// Runs one long job (unpacking an archive, parsing a manifest) on a worker thread while the
// calling thread's event loop goes on, and hands its result to done from that event loop;
// nothing of the result stays behind with the job. stop() raises the flag the job watches
// and waits for it to return; done is not called then.
template<typename Result>
class BackgroundJob
{
    Q_DISABLE_COPY_MOVE(BackgroundJob)

public:
    using Job = std::function<Result(const std::atomic<bool> &stop)>;
    using Done = std::function<void(const Result &result)>;

    BackgroundJob()
    {
        pool.setMaxThreadCount(1);
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher, [this] {
            const std::optional<Result> result = std::exchange(outcome, std::nullopt);
            if (stopping || !pendingDone || !result)
                return;
            const Done done = std::exchange(pendingDone, Done());
            done(*result);
        });
    }
    ~BackgroundJob() { stop(); }

    void start(Job job, Done done)
    {
        stop();
        stopping = false;
        pendingDone = std::move(done);
        watcher.setFuture(QtConcurrent::run(
                &pool, [this, job = std::move(job)] { outcome.emplace(job(stopping)); }));
    }

    bool isRunning() const { return watcher.isRunning(); }

    void stop()
    {
        stopping = true;
        pendingDone = Done();
        pool.waitForDone();
        watcher.waitForFinished();
        outcome.reset();
    }

private:
    std::atomic<bool> stopping{false};
    QThreadPool pool;
    QFutureWatcher<void> watcher;
    Done pendingDone;
    std::optional<Result> outcome; // written by the job, taken on the calling thread
};

// Frees value on a worker thread: the lists of a large manifest or a large digest cache
// take tens of milliseconds to free, which the GUI thread need not wait for.
template<typename T>
void releaseElsewhere(T value)
{
    QThreadPool::globalInstance()->start(
            [held = std::move(value)]() mutable { const T gone = std::move(held); });
}
