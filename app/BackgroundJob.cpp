/*
 * Runs one function on a thread of its own and keeps whatever exception escapes it as text, while
 * the starting side can cancel the operation, wait for the thread or mark a close to follow.
 */
#include "BackgroundJob.h"

#include "service/Operations.h"

#include <QThread>

#include <exception>
#include <utility>

namespace rfd::app {

BackgroundJob::BackgroundJob() = default;

BackgroundJob::~BackgroundJob()
{
    if (thread_) {
        // Named with its class because an override in a derived class is already gone by now.
        BackgroundJob::cancel();
        thread_->wait();
    }
}

void BackgroundJob::start(std::shared_ptr<service::Operation> operation, std::function<void()> work)
{
    operation_ = std::move(operation);
    thread_.reset(QThread::create([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            error_ = QString::fromStdString(e.what());
        } catch (...) {
            error_ = QStringLiteral("Erro desconhecido");
        }
    }));
    connect(thread_.get(), &QThread::finished, this, &BackgroundJob::finished);
    thread_->start();
}

void BackgroundJob::cancel() noexcept
{
    cancelRequested_ = true;
    if (operation_)
        operation_->cancel();
}

void BackgroundJob::closeWhenDone() noexcept
{
    closePending_ = true;
    cancel();
}

void BackgroundJob::wait()
{
    if (thread_)
        thread_->wait();
}

} // namespace rfd::app
