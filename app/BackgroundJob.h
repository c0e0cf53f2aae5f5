#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace rfd::service {
class Operation;
}

namespace rfd::app {

// A window's work on a thread of its own, so that the window keeps painting; the window never
// touches the database while it runs. The work is one operation of the services, which the
// cancel stops (rolled back). `finished` comes on the window's thread once the thread has ended;
// connect to it queued, so that its slot may destroy the job.
class BackgroundJob : public QObject {
    Q_OBJECT

public:
    BackgroundJob();
    // A job still running is cancelled and waited for.
    ~BackgroundJob() override;

    // Runs `work` on the job's thread; `operation` is what it runs, kept until the thread ends.
    void start(std::shared_ptr<service::Operation> operation, std::function<void()> work);
    // From the window's thread: the operation stops at its next statement, or inside the one
    // running, and is rolled back.
    virtual void cancel() noexcept;
    // A close of the window while the job runs: the job is cancelled, and the window closes once
    // it has ended (closePending()).
    void closeWhenDone() noexcept;
    void wait();

    bool cancelRequested() const { return cancelRequested_; }
    bool closePending() const { return closePending_; }
    // Read once `finished` has come: what the work let escape, as it is shown; empty if nothing.
    const QString& error() const { return error_; }

signals:
    void finished();

private:
    std::shared_ptr<service::Operation> operation_;
    std::unique_ptr<QThread> thread_;
    bool cancelRequested_ = false;
    bool closePending_ = false;
    QString error_; // written by the thread, read after it has finished
};

} // namespace rfd::app
