#pragma once

#include "run/MergeReport.h"
#include "run/MergeRun.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThread;
class QWidget;

namespace rfd::app {

// A question a run asks on the window's thread and waits for. The run never waits on the window
// itself: a window that ends (a close, a signal, the end of the session) abandons the question,
// and the run takes it as "Não".
class Question {
public:
    void answer(bool yes);
    void abandon();
    bool abandoned() const;
    // True only for "Sim".
    bool wait();

private:
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<bool> answer_;
    bool abandoned_ = false;
};

// A merge run of a window, on a thread of its own so that the window keeps painting; the window
// never touches the database while it runs. A run that writes keeps a journal in the folder
// PLOVIK.INI names, asks `window` before it leaves loose references as they are, and tells how
// far it has got through the options' `progressReport` (on the run's thread). `finished` comes
// on the window's thread once the thread has ended.
class WindowRun : public QObject {
    Q_OBJECT

public:
    WindowRun(Attachment& conexao, QWidget* window, std::string dirPro);
    ~WindowRun() override;

    void start(MergeOptions options);
    // From the window's thread: the run rolls back, and a question it asked is answered "Não".
    void cancel() noexcept;
    void wait();

    // Read once `finished` has come. A report means the run committed, or was a dry run;
    // otherwise it was rolled back, and `cancelled` tells a cancel from a failure, unless the
    // commit lost its connection (`unknown`).
    const std::optional<MergeReport>& report() const { return report_; }
    bool cancelled() const { return cancelled_; }
    bool unknown() const { return unknown_; }
    // The failure's text; for repeated unique keys, with where their rows were written.
    const QString& error() const { return error_; }
    const std::vector<Collision>& collisions() const { return collisions_; }

    // The box that ends a run that writes: "Procedimento Concluído" with the journal named, the
    // commit that is not known, or the failure with nothing written.
    void showOutcome(QWidget* parent) const;

    // The question before loose references are left as they are.
    static QString looseQuestion(const std::vector<LooseColumn>& loose);

signals:
    void finished();

private:
    void work(MergeOptions options);

    MergeRun merge_;
    QWidget* window_;
    std::string dirPro_;
    std::unique_ptr<QThread> thread_;
    // Shared with the call that asks it, which may outlive the run.
    const std::shared_ptr<Question> question_ = std::make_shared<Question>();
    // Written by the thread, read after it has finished.
    std::optional<MergeReport> report_;
    bool cancelled_ = false;
    bool unknown_ = false;
    QString error_;
    std::vector<Collision> collisions_;
    std::string journal_; // its path
};

} // namespace rfd::app
