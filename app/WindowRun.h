#pragma once

#include "BackgroundJob.h"

#include "run/MergeReport.h"
#include "service/Operations.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// A merge of a window, as a background job over the window's connection. A run that writes
// keeps a journal in the folder PLOVIK.INI names and asks `window` before it leaves loose
// references as they are; the events tell how far it has got (on the run's thread).
class WindowRun : public BackgroundJob {
    Q_OBJECT

public:
    // `conexao` and `window` outlive the run.
    WindowRun(service::Connection& conexao, QWidget* window);
    ~WindowRun() override;

    void start(service::MergeRequest request, service::MergeEvents events);
    // Also answers "Não" to a question the run asked.
    void cancel() noexcept override;

    // Read once `finished` has come. A report means the run committed, or was a dry run;
    // otherwise it was rolled back, and `cancelled` tells a cancel from a failure, unless the
    // commit lost its connection (`unknown`).
    const MergeReport* report() const;
    bool cancelled() const { return outcome_.ending == service::Ending::Cancelled; }
    bool unknown() const { return outcome_.ending == service::Ending::Unknown; }
    // The failure's text; for repeated unique keys, with where their rows were written.
    QString error() const;
    const std::vector<Collision>& collisions() const { return outcome_.collisions; }

    // The box that ends a run that writes: "Procedimento Concluído" with the journal named, the
    // commit that is not known, or the failure with nothing written.
    void showOutcome(QWidget* parent) const;

    // The question before loose references are left as they are.
    static QString looseQuestion(const std::vector<LooseColumn>& loose);

private:
    service::Connection& conexao_;
    QWidget* window_;
    // Shared with the call that asks it, which may outlive the run.
    const std::shared_ptr<Question> question_ = std::make_shared<Question>();
    service::MergeOutcome outcome_; // written by the thread, read after it has finished
};

} // namespace rfd::app
