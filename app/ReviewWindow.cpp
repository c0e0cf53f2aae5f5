#include "ReviewWindow.h"

#include "BusyRow.h"
#include "MessageBox.h"
#include "ReviewModel.h"
#include "WindowRun.h"

#include "db/Database.h"
#include "export/ListExport.h"
#include "run/Groups.h"
#include "report/ReportText.h"
#include "run/SheetGroups.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include <exception>
#include <iterator>
#include <utility>

namespace rfd::app {

namespace {

// Every control is found by the accessibility layer and by tests under its own text.
template <typename T>
T* named(T* widget, const char* objectName, const QString& accessibleName)
{
    widget->setObjectName(QString::fromLatin1(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QPushButton* button(const QString& text, const char* objectName, QWidget* parent)
{
    return named(new QPushButton(text, parent), objectName, QString(text).remove(QLatin1Char('&')));
}

// The review as it stands, as the run of a sheet reads it.
sheet::Plan planOf(const ReviewModel& model) { return model.plan(); }

} // namespace

struct ReviewWindow::Job {
    std::unique_ptr<QThread> thread;
    std::function<void()> done;
    std::atomic<bool> cancelled{false};
    QString error; // written by the thread, read once it has finished
};

ReviewWindow::ReviewWindow(Attachment& conexao, std::string dirPro, QWidget* parent)
    : QWidget(parent, Qt::Window), conexao_(conexao), dirPro_(std::move(dirPro))
{
    setObjectName(QStringLiteral("ReviewWindow"));
    setWindowTitle(QStringLiteral("Revisar"));
    resize(980, 580);

    normalize_ = named(new QCheckBox(QStringLiteral("Agrupar por chaves normalizadas"), this), "normalize",
                       QStringLiteral("Agrupar por chaves normalizadas"));
    fillEmpty_ = named(new QCheckBox(QStringLiteral("Preencher colunas vazias do mantido"), this), "fillEmpty",
                       QStringLiteral("Preencher colunas vazias do mantido"));

    auto* kindLabel = new QLabel(QStringLiteral("&Tipo:"), this);
    kind_ = named(new QComboBox(this), "kind", QStringLiteral("Tipo"));
    kindLabel->setBuddy(kind_);
    kind_->addItem(QStringLiteral("Todos"), QString());
    for (const char* k : {"exato", "normalizado", "sugestao"})
        kind_->addItem(QString::fromLatin1(k), QString::fromLatin1(k));
    markAll_ = button(QStringLiteral("Marcar todos"), "markAll", this);
    unmarkAll_ = button(QStringLiteral("Desmarcar todos"), "unmarkAll", this);
    ticks_ = named(new QLabel(this), "ticks", QString());

    model_ = new ReviewModel(this);
    tree_ = named(new QTreeView(this), "groups", QStringLiteral("Grupos"));
    tree_->setModel(model_);
    // Every row one height: the view never measures the rows it does not draw.
    tree_->setUniformRowHeights(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setAllColumnsShowFocus(true);
    tree_->header()->setStretchLastSection(true);
    // Fixed widths: measuring the contents would read every row.
    const int widths[ReviewModel::ColumnCount] = {140, 80, 70, 70, 85, 70, 220, 130, 80};
    for (int c = 0; c < ReviewModel::ColumnCount; ++c)
        tree_->setColumnWidth(c, widths[c]);

    openSheet_ = button(QStringLiteral("Abrir planilha..."), "openSheet", this);
    saveSheet_ = button(QStringLiteral("Salvar planilha..."), "saveSheet", this);
    simulate_ = button(QStringLiteral("Simular"), "simulate", this);
    merge_ = button(QStringLiteral("Fundir selecionados"), "mergeSelected", this);
    busy_ = new BusyRow(BusyRow::Cancel::Yes, this);
    busy_->setControls({normalize_, fillEmpty_, kind_, markAll_, unmarkAll_, tree_, openSheet_, saveSheet_,
                        simulate_, merge_});
    report_ = named(new QPlainTextEdit(this), "simulation", QStringLiteral("Simulação"));
    report_->setReadOnly(true);
    report_->setTabChangesFocus(true);

    auto* options = new QHBoxLayout;
    options->addWidget(normalize_);
    options->addWidget(fillEmpty_);
    options->addStretch();
    auto* filter = new QHBoxLayout;
    filter->addWidget(kindLabel);
    filter->addWidget(kind_);
    filter->addWidget(markAll_);
    filter->addWidget(unmarkAll_);
    filter->addWidget(ticks_, 1);
    auto* actions = new QHBoxLayout;
    actions->addWidget(openSheet_);
    actions->addWidget(saveSheet_);
    actions->addWidget(simulate_);
    actions->addWidget(merge_);
    actions->addWidget(busy_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(options);
    layout->addLayout(filter);
    layout->addWidget(tree_, 3);
    layout->addLayout(actions);
    layout->addWidget(report_, 1);

    // The order a person reads them in, top to bottom.
    QWidget* order[] = {normalize_, fillEmpty_, kind_, markAll_, unmarkAll_, tree_,
                        openSheet_, saveSheet_, simulate_, merge_, busy_->cancelButton(), report_};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(model_, &ReviewModel::ticksChanged, this, &ReviewWindow::showTicks);
    connect(normalize_, &QCheckBox::toggled, this, &ReviewWindow::load);
    connect(kind_, &QComboBox::currentIndexChanged, this, &ReviewWindow::applyFilter);
    connect(markAll_, &QPushButton::clicked, this, [this] { model_->setAllMerge(true); });
    connect(unmarkAll_, &QPushButton::clicked, this, [this] { model_->setAllMerge(false); });
    connect(simulate_, &QPushButton::clicked, this, &ReviewWindow::simulate);
    connect(merge_, &QPushButton::clicked, this, &ReviewWindow::mergeSelected);
    connect(busy_, &BusyRow::cancelClicked, this, &ReviewWindow::cancel);
    connect(saveSheet_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Salvar planilha"),
                                                          QString::fromStdString(dirPro_),
                                                          QStringLiteral("Planilha (*.csv);;Todos os arquivos (*)"));
        if (!path.isEmpty())
            saveSheet(path);
    });
    connect(openSheet_, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Abrir planilha"),
                                                          QString::fromStdString(dirPro_),
                                                          QStringLiteral("Planilha (*.csv);;Todos os arquivos (*)"));
        if (!path.isEmpty())
            openSheet(path);
    });

    showTicks();
    load();
}

ReviewWindow::~ReviewWindow()
{
    if (job_) {
        job_->cancelled = true;
        conexao_.cancelOperation();
        job_->thread->wait();
    }
    run_.reset();
}

bool ReviewWindow::isBusy() const { return job_ || run_; }

QString ReviewWindow::simulation() const { return report_->toPlainText(); }

void ReviewWindow::showTicks()
{
    ticks_->setText(QStringLiteral("Marcados: %1 de %2 grupos para fundir, %3 para juntar")
                        .arg(model_->mergeTicked())
                        .arg(model_->groups().size())
                        .arg(model_->joinTicked()));
    ticks_->setAccessibleName(ticks_->text());
}

void ReviewWindow::applyFilter() { model_->setKindFilter(kind_->currentData().toString().toStdString()); }

void ReviewWindow::startJob(const QString& step, std::function<void()> work, std::function<void()> done)
{
    job_ = std::make_unique<Job>();
    Job* job = job_.get();
    job->done = std::move(done);
    job->thread.reset(QThread::create([job, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& e) {
            job->error = QString::fromStdString(e.what());
        } catch (...) {
            job->error = QStringLiteral("Erro desconhecido");
        }
    }));
    connect(job->thread.get(), &QThread::finished, this, &ReviewWindow::jobFinished, Qt::QueuedConnection);
    busy_->start(step);
    job->thread->start();
}

void ReviewWindow::jobFinished()
{
    const std::unique_ptr<Job> job = std::move(job_);
    job->thread->wait();
    busy_->finish(job->cancelled ? QStringLiteral("Operação cancelada.") : QString());
    if (closePending_) {
        finishClosing();
        return;
    }
    if (job->cancelled)
        return;
    if (!job->error.isEmpty())
        showError(this, job->error);
    else
        job->done();
}

void ReviewWindow::load()
{
    if (isBusy())
        return;
    const auto groups = std::make_shared<std::vector<sheet::ReviewGroup>>();
    const bool normalised = normalize_->isChecked();
    startJob(
        QStringLiteral("Lendo os grupos"),
        [this, groups, normalised] {
            const ExactGrouping exact;
            const NormalisedGrouping normalisedKeys;
            *groups = reviewGroups(conexao_, normalised ? static_cast<const Grouping&>(normalisedKeys) : exact);
        },
        [this, groups] { model_->setGroups(std::move(*groups)); });
}

void ReviewWindow::saveSheet(const QString& path)
{
    try {
        saveFile(path.toStdString(), sheet::encode(model_->sheetRows()));
    } catch (const std::exception& e) {
        showError(this, QString::fromStdString(e.what()));
        return;
    }
    showInformation(this, QStringLiteral("Planilha gravada: ") + path);
}

void ReviewWindow::openSheet(const QString& path)
{
    if (isBusy())
        return;
    const auto groups = std::make_shared<std::vector<sheet::ReviewGroup>>();
    startJob(
        QStringLiteral("Conferindo a planilha"),
        [this, groups, file = path.toStdString()] {
            const std::vector<sheet::Row> rows = sheet::decode(sheet::readFile(file));
            // The checks of a run by this sheet: a file that one could not merge is not shown.
            checkSheet(conexao_, sheet::plan(rows));
            *groups = sheet::reviewOf(rows);
        },
        [this, groups] { model_->setGroups(std::move(*groups)); });
}

void ReviewWindow::simulate()
{
    if (isBusy())
        return;
    startRun(true);
}

void ReviewWindow::mergeSelected()
{
    if (isBusy())
        return;
    const auto plan = std::make_shared<sheet::Plan>(planOf(*model_));
    const sheet::PlanCounts counts = sheet::counts(*plan);
    if (counts.groups == 0) {
        showInformation(this, QStringLiteral("Nenhum grupo marcado para fundir."));
        return;
    }
    // The records are checked before the question, and again by the run itself.
    startJob(
        QStringLiteral("Conferindo os registros"), [this, plan] { checkSheet(conexao_, *plan); },
        [this, counts] {
            const QString question =
                QStringLiteral("Serão fundidos %1 grupos e removidos %2 fornecedores.\n\nContinuar?")
                    .arg(counts.groups)
                    .arg(counts.removed);
            if (askQuestion(this, question))
                startRun(false);
        });
}

void ReviewWindow::startRun(bool dryRun)
{
    MergeOptions options;
    options.dryRun = dryRun;
    options.fillEmpty = fillEmpty_->isChecked();
    options.grouping = std::make_shared<SheetGrouping>(planOf(*model_));
    options.progressReport = busy_->reporter();
    run_ = std::make_unique<WindowRun>(conexao_, this, dirPro_);
    runWrites_ = !dryRun;
    connect(run_.get(), &WindowRun::finished, this, &ReviewWindow::runFinished, Qt::QueuedConnection);
    busy_->start(dryRun ? QStringLiteral("Simulando") : QStringLiteral("Fundindo"));
    if (dryRun)
        report_->clear();
    run_->start(std::move(options));
}

void ReviewWindow::runFinished()
{
    const std::unique_ptr<WindowRun> run = std::move(run_);
    run->wait();
    busy_->finish();
    if (closePending_ && run->cancelled()) {
        finishClosing();
        return;
    }
    if (runWrites_) {
        run->showOutcome(this);
        if (closePending_)
            finishClosing();
        else if (run->report())
            load(); // the groups merged are gone
        return;
    }
    std::string text;
    if (run->report()) {
        writeSummary(stringOut(text), *run->report(), true, nullptr);
    } else {
        writeCollisions(stringOut(text), run->collisions());
        text += run->error().toStdString() + "\n" + kNothingWritten + "\n";
    }
    report_->setPlainText(QString::fromStdString(text));
    if (closePending_)
        finishClosing();
}

void ReviewWindow::cancel()
{
    if (job_) {
        job_->cancelled = true;
        conexao_.cancelOperation();
    }
    if (run_)
        run_->cancel();
    // A question the run asked is answered "Não" by the cancel; its box goes with it.
    closeBoxes(this);
}

void ReviewWindow::cancelAndWait()
{
    cancel();
    if (job_)
        job_->thread->wait();
    if (run_)
        run_->wait();
}

void ReviewWindow::closeEvent(QCloseEvent* event)
{
    // Work under way is cancelled first; the window closes once it has ended.
    if (isBusy()) {
        closePending_ = true;
        cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void ReviewWindow::finishClosing()
{
    closePending_ = false;
    close();
}

} // namespace rfd::app
