#include "uFrmPrincipal.h"

#include "DuplicateListModel.h"
#include "EndSignals.h"
#include "MessageBox.h"
#include "ProgressLabel.h"
#include "TAdvWiiProgressBar.h"

#include "config/Config.h"
#include "config/Startup.h"
#include "db/Database.h"
#include "db/SqlText.h"
#include "platform/Platform.h"
#include "export/ListExport.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "merge/MergeRun.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/WindowsApi.h" // last: its macros stay out of the other headers

TForm1* Form1 = nullptr;

namespace {

// The list's rows keep one height whatever they hold, so the view never measures them.
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// A question the run asks on the window's thread and waits for. The run never waits on the window
// itself: a window that ends (a close, a signal, the end of the session) abandons the question, and
// the run takes it as "Não".
class TForm1::Question {
public:
    void answer(bool yes)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        answer_ = yes;
        settled_.notify_all();
    }
    void abandon()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        settled_.notify_all();
    }
    bool abandoned() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }
    // True only for "Sim".
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this] { return answer_ || abandoned_; });
        return !abandoned_ && *answer_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<bool> answer_;
    bool abandoned_ = false;
};

struct TForm1::Run {
    explicit Run(rfd::Attachment& conexao) : merge(conexao) {}

    void cancel() noexcept
    {
        merge.cancel();
        question->abandon();
    }

    rfd::MergeRun merge;
    std::unique_ptr<QThread> thread;
    // Shared with the call that asks it, which may outlive the run.
    const std::shared_ptr<Question> question = std::make_shared<Question>();
    // Written by the thread, read after it has finished. A report means the run committed;
    // otherwise it was rolled back, and `cancelled` tells a cancel from a failure, unless the
    // commit lost its connection (`unknown`).
    std::optional<rfd::MergeReport> report;
    bool cancelled = false;
    bool unknown = false;
    QString error;
    std::string journal; // its path
};

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    createComponents();
}

TForm1::~TForm1()
{
    if (run_) {
        run_->cancel();
        run_->thread->wait();
        run_.reset();
    }
}

void TForm1::createComponents()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Remover Fornecedores duplicados"));
    // A fixed border that still offers minimise and maximise.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // Sizes are at 96 dpi; Qt's high-DPI scaling maps them to the screen.
    resize(314, 318);

    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = new QLabel(QStringLiteral("Códigos duplicados:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The label grows to its text, as it would with the font it was laid out for.
    Label1->setGeometry(8, 126, std::max(95, Label1->sizeHint().width()),
                        std::max(13, Label1->sizeHint().height()));

    AdvWiiProgressBar1 = new TAdvWiiProgressBar(this);
    AdvWiiProgressBar1->setObjectName(QStringLiteral("AdvWiiProgressBar1"));
    AdvWiiProgressBar1->setGeometry(136, 64, 49, 50);
    AdvWiiProgressBar1->setBlockColor(QColor(213, 106, 0));
    AdvWiiProgressBar1->setActiveBorderColor(Qt::transparent);
    AdvWiiProgressBar1->setPadding(4);
    AdvWiiProgressBar1->setVisible(false);

    Label2 = new ProgressLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(190, 64, 116, 50);

    Button1 = new QPushButton(QStringLiteral("Iniciar"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 24, 75, 25);

    listModel_ = new DuplicateListModel(this);
    ListBox1 = new QListView(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 145, 297, 161);
    ListBox1->setModel(listModel_);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setItemDelegate(
        new FixedHeightDelegate(std::max(13, ListBox1->fontMetrics().height()), ListBox1));

    Button2 = new QPushButton(QStringLiteral("Exportar Lista"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(8, 61, 105, 25);
    Button2->setVisible(false);

    // Each control is known to the accessibility layer by its text; the list by its heading.
    Label1->setBuddy(ListBox1);
    ListBox1->setAccessibleName(Label1->text());
    for (QPushButton* button : {Button1, Button2})
        button->setAccessibleName(button->text());

    setTabOrder(Button1, ListBox1);
    setTabOrder(ListBox1, Button2);

    connect(Button1, &QPushButton::clicked, this, [this] { handle(Button1, &TForm1::Button1Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle(Button2, &TForm1::Button2Click); });
}

// What a handler lets escape ends it and is shown, and the window carries on.
void TForm1::handle(QObject* sender, void (TForm1::*handler)(QObject*))
{
    try {
        (this->*handler)(sender);
    } catch (const std::exception& e) {
        rfd::app::showError(this, QString::fromStdString(e.what()));
    }
}

QStringList TForm1::entries() const
{
    QStringList list;
    for (const std::string& line : listModel_->lines())
        list.append(QString::fromStdString(line));
    return list;
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming back from the taskbar is no new showing of the window.
    if (!event->spontaneous())
        FormShow(this);
}

void TForm1::FormShow(QObject*)
{
    // The run works over Conexao on its own thread; this showing leaves the connection to it.
    if (run_)
        return;

    Conexao.reset();
    DirPro = rfd::platform::executableDir();

    try {
        WaitCursor wait;
        Conexao = std::make_unique<rfd::Attachment>(
            rfd::Attachment::open(rfd::startup::optionsFromIni(DirPro + rfd::kIniFileName)));
        rfd::app::takeEndSignals(this, [this] { endProgram(); });
    } catch (const std::exception&) {
        // The window is not on screen yet: the box stands alone.
        rfd::app::showInformation(nullptr, QStringLiteral("Não foi possível conectar ao banco de dados"));
        // Queued, so that it also ends a loop that has not started yet.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
}

void TForm1::Button1Click(QObject*)
{
    if (run_ || !Conexao)
        return;

    listModel_->setLines({});
    AdvWiiProgressBar1->setVisible(true);
    Button1->setEnabled(false);
    // An export now would write an empty or half list over the last one.
    Button2->setEnabled(false);
    setCursor(Qt::BusyCursor);

    run_ = std::make_unique<Run>(*Conexao);
    Run* run = run_.get();
    run->thread.reset(QThread::create([this, run] {
        std::string folder; // of the journals, and of the rows a unique key would repeat
        try {
            rfd::MergeOptions options;
            const std::string ini = DirPro + rfd::kIniFileName;
            options.references = rfd::readReferenceSettings(ini);
            // Made before the run touches the database: a folder that takes no journal stops it.
            folder = rfd::journal::journalDir(rfd::readJournalDir(ini), DirPro);
            const std::unique_ptr<rfd::journal::JournalFile> journal = rfd::journal::JournalFile::create(folder);
            options.journal = journal.get();
            run->journal = journal->path();
            // Asked on the window's thread; "Não" writes nothing.
            options.looseReferences = [this, question = run->question](const std::vector<rfd::LooseColumn>& loose) {
                QMetaObject::invokeMethod(
                    this,
                    [this, question, text = looseQuestion(loose)] {
                        if (!question->abandoned())
                            question->answer(rfd::app::askQuestion(this, text));
                    },
                    Qt::QueuedConnection);
                return question->wait();
            };
            // The list is shown as soon as it is known, and stays if the writing fails.
            options.listed = [this](const std::vector<std::string>& lines) {
                QMetaObject::invokeMethod(
                    this, [this, lines]() mutable { listModel_->setLines(std::move(lines)); }, Qt::QueuedConnection);
            };
            options.progressReport = Label2->reporter();
            run->report = run->merge.run(options);
        } catch (const rfd::RunCancelled& e) {
            run->cancelled = true;
            run->error = QString::fromStdString(e.what());
        } catch (const rfd::CommitOutcomeUnknown& e) {
            run->unknown = true;
            run->error = QString::fromStdString(e.what());
        } catch (const rfd::UniqueCollision& e) {
            run->error = QString::fromStdString(e.what());
            try {
                run->error += QStringLiteral("\nLinhas gravadas em ") +
                              QString::fromStdString(rfd::journal::writeCollisions(folder, e.collisions()));
            } catch (const std::exception& f) {
                run->error += QStringLiteral("\n") + QString::fromStdString(f.what());
            }
        } catch (const std::exception& e) {
            run->error = QString::fromStdString(e.what());
        } catch (...) {
            run->error = QStringLiteral("Erro desconhecido");
        }
    }));
    connect(run->thread.get(), &QThread::finished, this, &TForm1::runFinished);
    run->thread->start();
}

QString TForm1::looseQuestion(const std::vector<rfd::LooseColumn>& loose)
{
    QString text = QStringLiteral("Estas colunas guardam o código ou o nome de fornecedores que serão removidos, e"
                                  " esta execução não as altera (registros em cada uma):\n");
    for (const rfd::LooseColumn& l : loose)
        if (l.rows > 0)
            text += QStringLiteral("\n%1.%2: %3")
                        .arg(QString::fromStdString(rfd::readableName(l.table)),
                             QString::fromStdString(rfd::readableName(l.column)))
                        .arg(l.rows);
    return text + QStringLiteral("\n\nContinuar?");
}

void TForm1::runFinished()
{
    std::unique_ptr<Run> run = std::move(run_);
    run->thread->wait();

    AdvWiiProgressBar1->setVisible(false);
    Label2->finish();
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    unsetCursor();

    // What the run reports decides, not when the close came: a run that committed or failed
    // before the cancel reached it still tells the user so.
    const bool closing = std::exchange(closePending_, false);
    if (closing && run->cancelled) {
        close();
        return;
    }
    if (run->report) {
        // The list is already shown: `listed` posted it before the thread could finish.
        Button2->setVisible(true);
        QString text = QStringLiteral("Procedimento Concluído\n\n") +
                       QString::fromStdString(rfd::journal::undoInstructions(run->journal)).trimmed();
        if (!run->report->warning.empty())
            text += QStringLiteral("\n\nAviso: ") + QString::fromStdString(run->report->warning);
        rfd::app::showInformation(this, text);
    } else if (run->unknown) {
        rfd::app::showError(this, rfd::app::withFullStop(run->error) + QStringLiteral("\n\n") +
                                      QString::fromStdString(rfd::journal::kOutcomeUnknown +
                                                             rfd::journal::settleInstruction(run->journal))
                                          .trimmed());
    } else {
        // The run is one transaction, rolled back on any error.
        rfd::app::showError(this, rfd::app::withFullStop(run->error) + QStringLiteral("\n\n")
                                      + QStringLiteral("Nenhuma alteração foi gravada no banco de dados."));
    }
    if (closing)
        close();
}

void TForm1::Button2Click(QObject*)
{
    if (run_)
        return;
    const std::string path = rfd::exportPath(DirPro);
    rfd::saveList(path, listModel_->lines());
    rfd::app::showInformation(this, QStringLiteral("Arquivo salvo na pasta ") + QString::fromStdString(path));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A run in progress is cancelled first; the window closes when it has ended, after the run's
    // own box if it committed or failed before the cancel reached it.
    if (run_) {
        cancelRun();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::cancelRun()
{
    closePending_ = true;
    run_->cancel();
    // A question the run asked is answered "Não" by the cancel; its box goes with it.
    closeBoxes();
}

void TForm1::endProgram()
{
    closeBoxes();
    close();
}

// A box open on the window (the run's outcome, a question) would keep the program on screen.
void TForm1::closeBoxes()
{
    for (QMessageBox* box : findChildren<QMessageBox*>())
        box->done(QMessageBox::No);
}

#ifdef _WIN32
bool TForm1::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The session ends: once this has been answered the system may end the program at any time,
    // so the run is cancelled and rolled back first. The window then closes, as after any cancel.
    if (static_cast<const MSG*>(message)->message == WM_QUERYENDSESSION && run_) {
        cancelRun();
        run_->thread->wait();
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif
