#include "uFrmPrincipal.h"

#include "DuplicateListModel.h"
#include "EndSignals.h"
#include "MessageBox.h"
#include "ProgressLabel.h"
#include "ReviewWindow.h"
#include "TAdvWiiProgressBar.h"
#include "UndoWindow.h"
#include "WindowRun.h"

#include "config/Config.h"
#include "export/ListExport.h"
#include "platform/Platform.h"
#include "service/Connection.h"
#include "service/Operations.h"

#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/WindowsApi.h" // last: its macros stay out of the other headers

namespace rfd::app {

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

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    createComponents();
}

TForm1::~TForm1()
{
    // The other window first: it works over Conexao too.
    delete window_;
    run_.reset();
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
    // The design's 314 x 318, and a row below the list for the windows beyond "Iniciar".
    resize(314, 351);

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

    undoButton = new QPushButton(QStringLiteral("Desfazer..."), this);
    undoButton->setObjectName(QStringLiteral("undoButton"));
    undoButton->setGeometry(230, 316, 75, 25);
    Button3 = new QPushButton(QStringLiteral("Revisar..."), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(149, 316, 75, 25);

    // Each control is known to the accessibility layer by its text; the list by its heading.
    Label1->setBuddy(ListBox1);
    ListBox1->setAccessibleName(Label1->text());

    setTabOrder(Button1, ListBox1);
    setTabOrder(ListBox1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, undoButton);
    for (QPushButton* b : {Button1, Button2, Button3, undoButton})
        b->setAccessibleName(b->text());

    connect(Button1, &QPushButton::clicked, this, [this] { handle(Button1, &TForm1::Button1Click); });
    connect(Button2, &QPushButton::clicked, this, [this] { handle(Button2, &TForm1::Button2Click); });
    connect(Button3, &QPushButton::clicked, this, [this] { handle(Button3, &TForm1::Button3Click); });
    connect(undoButton, &QPushButton::clicked, this, [this] { handle(undoButton, &TForm1::undoButtonClick); });
}

// What a handler lets escape ends it and is shown, and the window carries on.
void TForm1::handle(QObject* sender, void (TForm1::*handler)(QObject*))
{
    try {
        (this->*handler)(sender);
    } catch (const std::exception& e) {
        showError(this, QString::fromStdString(e.what()));
    }
}

ReviewWindow* TForm1::reviewWindow() const { return qobject_cast<ReviewWindow*>(window_.data()); }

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
    // The run, or the window opened over this one, works over Conexao; this showing leaves the
    // connection to it.
    if (run_ || window_)
        return;

    Conexao.reset();
    DirPro = platform::executableDir();

    try {
        WaitCursor wait;
        Conexao = std::make_unique<service::Connection>(service::Connection::open({DirPro + kIniFileName, {}}));
        takeEndSignals(this, [this] { endProgram(); });
    } catch (const std::exception&) {
        // The attempt put the client library's handler in place: a signal must still end the box.
        takeEndSignals(this, [this] { endProgram(); });
        // The window is not on screen yet: the box stands alone.
        showInformation(nullptr, QStringLiteral("Não foi possível conectar ao banco de dados"));
        // Queued, so that it also ends a loop that has not started yet.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    }
}

void TForm1::Button1Click(QObject*)
{
    if (run_ || window_ || !Conexao)
        return;

    listModel_->setLines({});
    AdvWiiProgressBar1->setVisible(true);
    Button1->setEnabled(false);
    // An export now would write an empty or half list over the last one.
    Button2->setEnabled(false);
    undoButton->setEnabled(false);
    Button3->setEnabled(false);
    setCursor(Qt::BusyCursor);

    run_ = std::make_unique<WindowRun>(*Conexao, this);
    connect(run_.get(), &WindowRun::finished, this, &TForm1::runFinished, Qt::QueuedConnection);
    service::MergeEvents events;
    // The list is shown as soon as it is known, and stays if the writing fails.
    events.listed = [this](const std::vector<std::string>& lines) {
        QMetaObject::invokeMethod(
            this, [this, lines]() mutable { listModel_->setLines(std::move(lines)); }, Qt::QueuedConnection);
    };
    events.progress = Label2->reporter();
    service::MergeRequest request;
    request.iniPath = DirPro + kIniFileName;
    request.programDir = DirPro;
    run_->start(std::move(request), std::move(events));
}

void TForm1::runFinished()
{
    std::unique_ptr<WindowRun> run = std::move(run_);
    run->wait();

    AdvWiiProgressBar1->setVisible(false);
    Label2->finish();
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    undoButton->setEnabled(true);
    Button3->setEnabled(true);
    unsetCursor();

    // What the run reports decides, not when the close came: a run that committed or failed
    // before the cancel reached it still tells the user so.
    const bool closing = run->closePending();
    if (closing && run->cancelled()) {
        close();
        return;
    }
    // The list is already shown: `listed` posted it before the thread could finish.
    if (run->report())
        Button2->setVisible(true);
    run->showOutcome(this);
    if (closing)
        close();
}

void TForm1::Button2Click(QObject*)
{
    if (run_)
        return;
    const std::string path = exportPath(DirPro);
    saveList(path, listModel_->lines());
    showInformation(this, QStringLiteral("Arquivo salvo na pasta ") + QString::fromStdString(path));
}

UndoWindow* TForm1::undoWindow() const { return qobject_cast<UndoWindow*>(window_.data()); }

void TForm1::undoButtonClick(QObject*)
{
    if (run_ || window_ || !Conexao)
        return;
    const std::string folder = service::journalFolder(DirPro + kIniFileName, DirPro);
    openWindow(new UndoWindow(*Conexao, folder, this));
}

void TForm1::Button3Click(QObject*)
{
    if (run_ || window_ || !Conexao)
        return;
    openWindow(new ReviewWindow(*Conexao, DirPro, this));
}

void TForm1::openWindow(QWidget* window)
{
    window_ = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Modal: it works over Conexao, which this window then leaves to it.
    window->setWindowModality(Qt::ApplicationModal);
    // Queued: the close comes once the other window is gone, not while it is being destroyed.
    connect(window, &QObject::destroyed, this, [this] {
        if (std::exchange(closeAfterWindow_, false))
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    window->show();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The other window ends its work first; this one closes once it has gone.
    if (window_) {
        window_->close();
        if (window_ && window_->isVisible()) {
            closeAfterWindow_ = true;
            event->ignore();
            return;
        }
    }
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
    run_->closeWhenDone();
    // A question the run asked is answered "Não" by the cancel; its box goes with it.
    closeBoxes();
}

void TForm1::endProgram()
{
    closeBoxes();
    close();
}

// A box open on the window (the run's outcome, a question), or standing alone before the window
// is on screen, would keep the program on screen.
void TForm1::closeBoxes()
{
    app::closeBoxes(this);
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && !box->parent())
            box->done(QMessageBox::No);
}

#ifdef _WIN32
bool TForm1::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // The session ends: once this has been answered the system may end the program at any time,
    // so the run is cancelled and rolled back first. The window then closes, as after any cancel.
    if (static_cast<const MSG*>(message)->message == WM_QUERYENDSESSION && run_) {
        cancelRun();
        run_->wait();
    }
    // So is the review's work; its window closes once the cancel has come back to it.
    if (static_cast<const MSG*>(message)->message == WM_QUERYENDSESSION && reviewWindow()) {
        closeAfterWindow_ = true;
        reviewWindow()->cancelAndWait();
        reviewWindow()->close();
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif

} // namespace rfd::app
