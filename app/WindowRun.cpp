#include "WindowRun.h"

#include "MessageBox.h"

#include "config/Config.h"
#include "db/SqlText.h"
#include "journal/Journal.h"
#include "report/Instructions.h"
#include "service/Operations.h"
#include "journal/JournalFile.h"
#include "report/ReportText.h"

#include <QThread>
#include <QWidget>

#include <exception>
#include <utility>

namespace rfd::app {

void Question::answer(bool yes)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    answer_ = yes;
    settled_.notify_all();
}

void Question::abandon()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    settled_.notify_all();
}

bool Question::abandoned() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
}

bool Question::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return answer_ || abandoned_; });
    return !abandoned_ && *answer_;
}

WindowRun::WindowRun(Attachment& conexao, QWidget* window, std::string dirPro)
    : merge_(conexao), window_(window), dirPro_(std::move(dirPro))
{
}

WindowRun::~WindowRun()
{
    if (thread_) {
        cancel();
        thread_->wait();
    }
}

void WindowRun::start(MergeOptions options)
{
    thread_.reset(QThread::create([this, options = std::move(options)]() mutable { work(std::move(options)); }));
    connect(thread_.get(), &QThread::finished, this, &WindowRun::finished);
    thread_->start();
}

void WindowRun::cancel() noexcept
{
    merge_.cancel();
    question_->abandon();
}

void WindowRun::wait()
{
    if (thread_)
        thread_->wait();
}

void WindowRun::work(MergeOptions options)
{
    std::string folder; // of the journals, and of the rows a unique key would repeat
    try {
        const std::string ini = dirPro_ + kIniFileName;
        options.references = readReferenceSettings(ini);
        // Made before the run touches the database: a folder that takes no journal stops it.
        folder = journal::journalDir(readJournalDir(ini), dirPro_);
        std::unique_ptr<journal::JournalFile> journal;
        if (!options.dryRun) {
            journal = journal::JournalFile::create(folder);
            options.journal = journal.get();
            journal_ = journal->path();
        }
        // Asked on the window's thread; "Não" writes nothing.
        options.looseReferences = [window = window_, question = question_](const std::vector<LooseColumn>& loose) {
            QMetaObject::invokeMethod(
                window,
                [window, question, text = looseQuestion(loose)] {
                    if (!question->abandoned())
                        question->answer(askQuestion(window, text));
                },
                Qt::QueuedConnection);
            return question->wait();
        };
        report_ = merge_.run(options);
    } catch (const Cancelled& e) {
        cancelled_ = true;
        error_ = QString::fromStdString(e.what());
    } catch (const CommitOutcomeUnknown& e) {
        unknown_ = true;
        error_ = QString::fromStdString(e.what());
    } catch (const UniqueCollision& e) {
        error_ = QString::fromStdString(e.what());
        collisions_ = e.collisions();
        try {
            error_ += QStringLiteral("\nLinhas gravadas em ") +
                      QString::fromStdString(service::writeCollisionsFile(folder, e.collisions()));
        } catch (const std::exception& f) {
            error_ += QStringLiteral("\n") + QString::fromStdString(f.what());
        }
    } catch (const std::exception& e) {
        error_ = QString::fromStdString(e.what());
    } catch (...) {
        error_ = QStringLiteral("Erro desconhecido");
    }
}

QString WindowRun::looseQuestion(const std::vector<LooseColumn>& loose)
{
    QString text = QStringLiteral("Estas colunas guardam o código ou o nome de fornecedores que serão removidos, e"
                                  " esta execução não as altera (registros em cada uma):\n");
    for (const LooseColumn& l : loose)
        if (l.rows > 0)
            text += QStringLiteral("\n%1.%2: %3")
                        .arg(QString::fromStdString(readableName(l.table)), QString::fromStdString(readableName(l.column)))
                        .arg(l.rows);
    return text + QStringLiteral("\n\nContinuar?");
}

void WindowRun::showOutcome(QWidget* parent) const
{
    if (report_) {
        QString text = QStringLiteral("Procedimento Concluído\n\n") +
                       QString::fromStdString(journal::undoInstructions(journal_)).trimmed();
        if (!report_->warning.empty())
            text += QStringLiteral("\n\nAviso: ") + QString::fromStdString(report_->warning);
        showInformation(parent, text);
    } else if (unknown_) {
        showError(parent, withFullStop(error_) + QStringLiteral("\n\n") +
                              QString::fromStdString(journal::kOutcomeUnknown + journal::settleInstruction(journal_))
                                  .trimmed());
    } else {
        // The run is one transaction, rolled back on any error.
        showError(parent, withFullStop(error_) + QStringLiteral("\n\n") + QString::fromUtf8(kNothingWritten));
    }
}

} // namespace rfd::app
