#include "BusyRow.h"
#include "MessageBox.h"
#include "ProgressLabel.h"
#include "ReviewModel.h"
#include "ReviewWindow.h"
#include "TAdvWiiProgressBar.h"
#include "UndoWindow.h"
#include "uFrmPrincipal.h"

#include "platform/Platform.h"
#include "export/ListExport.h"
#include "service/Connection.h"
#include "support/TestDatabase.h"
#include "journal/Journal.h"
#include "journal/JournalFile.h"
#include "journal/JournalTestSupport.h"
#include "platform/FileLock.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

using rfd::app::BusyRow;
using rfd::app::Message;
using rfd::app::MessageIcon;
using rfd::app::ProgressLabel;
using rfd::app::TAdvWiiProgressBar;
using rfd::app::TForm1;
using rfd::app::UndoWindow;
using rfd::test::Access;
using rfd::test::TestDatabase;

namespace {

constexpr int kRunTimeoutMs = 60000;
// Loop turns in a slow delete trigger: long enough for the test to act while the run writes,
// short enough for the run to end.
constexpr int kSlowDelete = 20000000;

const QString kNoChange = QStringLiteral("Nenhuma alteração foi gravada no banco de dados.");

std::string programDir() { return rfd::platform::executableDir(); }
std::string iniPath() { return programDir() + "PLOVIK.INI"; }
std::string logDir() { return programDir() + "LOG"; }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeIni(const std::string& text) { std::ofstream(iniPath(), std::ios::binary) << text; }

// A database KELMORA.FDB in a folder of its own, with PLOVIK.INI beside the test program
// pointing the embedded engine at it, as an installation would.
struct Installation {
    Installation()
    {
        QVERIFY(dir.isValid());
        folder = dir.path().toStdString() + "/";
        db = std::make_unique<TestDatabase>(Access::Embedded, folder + "KELMORA.FDB");
        point();
    }

    // PLOVIK.INI leads the window here.
    void point() const { writeIni("[BASE]\r\nDIR=" + folder + "\r\nLOCAL=\r\n"); }

    void supplier(const char* codigo, const char* nome, const char* cnpj, const char* ie) const
    {
        db->exec("insert into FORNECEDOR (CODIGO, NOME, CNPJ_CNPF, IE_RG) values (?, ?, ?, ?)",
                 {codigo, nome, cnpj, ie});
    }

    // Two groups, one of three, plus a record with no twin, and a few references to them.
    void duplicates() const
    {
        supplier("1", "ACME LTDA", "111", "A");
        supplier("2", "ACME LTDA", "111", "A");
        supplier("3", "ACME LTDA", "111", "A");
        supplier("4", "JOSÉ D'ÁVILA", "222", "B");
        supplier("5", "JOSÉ D'ÁVILA", "222", "B");
        supplier("6", "SOLO", "333", "C");
        db->exec("insert into COMPRAS (ID, FORNECEDOR) values (1, 2)");
        db->exec("insert into COMPRAS (ID, FORNECEDOR) values (2, 5)");
        db->exec("insert into COMPRAS (ID, FORNECEDOR) values (3, 6)");
        db->exec("insert into PAGAR (ID, COD_FORNECEDOR, NOM_FORNECEDOR) values (1, 3, 'ACME LTDA')");
    }

    // Each delete from FORNECEDOR first leaves a row in SINAL, committed at once whatever
    // becomes of the run, then spins `turns` times; with `fails`, it then raises.
    void slowDeletes(int turns, bool fails = false) const
    {
        db->exec("create table SINAL (N integer)");
        if (fails)
            db->exec("create exception E_BLOQUEIO 'exclusao bloqueada'");
        db->exec("create trigger T_LENTO for FORNECEDOR before delete as declare i integer = 0; begin"
                 " in autonomous transaction do insert into SINAL values (1);"
                 " while (i < " + std::to_string(turns) + ") do i = i + 1;"
                 + (fails ? " exception E_BLOQUEIO;" : "") + " end");
    }

    bool deleteBegun() const { return column("select count(*) from SINAL") != std::vector<std::string>{"0"}; }

    // The commit of a transaction that deleted from FORNECEDOR (the run's) first leaves a row in
    // SINAL, then waits until a row is in SIGA.
    void holdTheRunsCommit() const
    {
        db->exec("create table SINAL (N integer)");
        db->exec("create table SIGA (N integer)");
        db->exec("create trigger T_FUSAO for FORNECEDOR after delete as declare v integer; begin"
                 " v = rdb$set_context('USER_TRANSACTION', 'FUSAO', '1'); end");
        db->exec("create trigger T_GRAVACAO on transaction commit as declare n integer = 0; begin"
                 " if (rdb$get_context('USER_TRANSACTION', 'FUSAO') is not null) then begin"
                 " in autonomous transaction do insert into SINAL values (1);"
                 " while (n = 0) do in autonomous transaction do select count(*) from SIGA into :n; end end");
    }
    void letTheCommitGo() const { db->exec("insert into SIGA values (1)"); }

    // Each update of `table` first leaves a row in SINAL, committed at once whatever becomes of
    // the work, then waits until a row is in SIGA (letTheCommitGo).
    void holdUpdatesOf(const std::string& table) const
    {
        db->exec("create table SINAL (N integer)");
        db->exec("create table SIGA (N integer)");
        db->exec("create trigger T_ESPERA for " + table + " before update as declare n integer = 0; begin"
                 " in autonomous transaction do insert into SINAL values (1);"
                 " while (n = 0) do in autonomous transaction do select count(*) from SIGA into :n; end");
    }

    // PLOVIK.INI gives the window a journal folder of this installation's own.
    std::string journalFolder() const
    {
        const std::string journals = folder + "diarios";
        std::filesystem::create_directories(journals);
        writeIni("[BASE]\r\nDIR=" + folder + "\r\nLOCAL=\r\n[DIARIO]\r\nPASTA=" + journals + "\r\n");
        return journals;
    }

    std::vector<std::string> column(const std::string& sql) const
    {
        std::vector<std::string> values;
        for (const auto& row : db->rows(sql))
            values.push_back(row.at(0));
        return values;
    }

    QTemporaryDir dir{QString::fromStdString(rfd::test::scratchDir() + "/janela-XXXXXX")};
    std::string folder;
    std::unique_ptr<TestDatabase> db;
};

const QStringList kDuplicateList = {
    QStringLiteral("1 | ACME LTDA | 111"),    QStringLiteral("2 | ACME LTDA | 111"),
    QStringLiteral("3 | ACME LTDA | 111"),    QStringLiteral("4 | JOSÉ D'ÁVILA | 222"),
    QStringLiteral("5 | JOSÉ D'ÁVILA | 222"),
};

// Runs the application's event loop as the program does; a stuck loop fails instead of hanging.
int runEventLoop(int timeoutMs = 20000)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(timeoutMs);
    return QApplication::exec();
}

// Polls without running the event loop, so that the window cannot take the end of a run meanwhile.
bool waitWithoutEvents(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

std::vector<std::filesystem::path> filesIn(const std::string& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path());
    return files;
}

// The state column of the undo window's list, top to bottom.
QStringList listedStates(const UndoWindow& window)
{
    QStringList states;
    const QAbstractItemModel* model = window.journalList->model();
    for (int r = 0; r < model->rowCount(); ++r)
        states << model->index(r, 3).data().toString();
    return states;
}

// The widgets Tab goes through, from `first`.
std::vector<QWidget*> focusChain(QWidget* first, int count)
{
    std::vector<QWidget*> chain;
    for (QWidget* w = first; int(chain.size()) < count; w = w->nextInFocusChain()) {
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
        if (w->nextInFocusChain() == first)
            break;
    }
    return chain;
}

// A committed journal in `folder` of another database: its path.
std::string otherDatabasesJournal(const std::string& folder)
{
    const std::string path = folder + "/elsewhere.sqlite";
    rfd::Value code;
    code.type = rfd::Value::Varying;
    code.length = 10;
    code.null = false;
    code.bytes = "1";
    auto journal = rfd::journal::JournalFile::createFile(path);
    journal->begin({"/outro/BANCO.FDB", "2001-02-03 04:05:06"}, {"1 | A | 1"});
    journal->removedRecords({"CODIGO"}, {{code}});
    rfd::MergeReport report;
    report.groups = 1;
    report.removed = 1;
    journal->pending(report);
    journal->committed();
    return path;
}

// What the accessibility layer (AT-SPI on Linux, UI Automation on Windows) calls a widget.
QString accessibleName(QObject* widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

template <typename T>
T* child(QWidget& form, const char* name)
{
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no component %s", name);
    return w;
}


using rfd::app::ReviewModel;
using rfd::app::ReviewWindow;

// The review's groups of `duplicates()` with a suggestion beside them: 7 and 8 hold one valid CPF
// written two ways under two names, so 8 may join 7.
void suggestion(const Installation& inst)
{
    inst.supplier("7", "ACME COMERCIO", "111.444.777-35", "D");
    inst.supplier("8", "ACME COMERCIAL", "11144477735", "D");
    inst.db->exec("insert into COMPRAS (ID, FORNECEDOR) values (4, 8)");
}

// The group of the review whose records are these codes, in this order.
std::size_t groupWith(const ReviewModel& model, const std::vector<std::string>& codes)
{
    for (std::size_t g = 0; g < model.groups().size(); ++g) {
        std::vector<std::string> found;
        for (const auto& r : model.groups()[g].records)
            found.push_back(r.codigo);
        if (found == codes)
            return g;
    }
    qFatal("no group of those records");
}

// Checks or unchecks a cell as a click on its box does.
void tick(QTreeView* tree, const QModelIndex& index)
{
    tree->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private:
    std::vector<Message> messages_;


    // Clicks "Iniciar" and waits until the window takes input again.
    void runMerge(TForm1& form)
    {
        auto* iniciar = child<QPushButton>(form, "Button1");
        QTest::mouseClick(iniciar, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(iniciar->isEnabled(), kRunTimeoutMs);
    }

    // Opens the review from the main window and waits until its groups are read.
    ReviewWindow* openReview(TForm1& form)
    {
        QTest::mouseClick(child<QPushButton>(form, "Button3"), Qt::LeftButton);
        ReviewWindow* review = form.reviewWindow();
        if (!review)
            return nullptr;
        if (!QTest::qWaitFor([review] { return !review->isBusy(); }, kRunTimeoutMs))
            return nullptr;
        return review;
    }

    // Clicks a button of the review and waits until its work is done.
    static bool clickAndWait(ReviewWindow* review, const char* name)
    {
        QTest::mouseClick(child<QPushButton>(*review, name), Qt::LeftButton);
        return QTest::qWaitFor([review] { return !review->isBusy(); }, kRunTimeoutMs);
    }

private slots:
    void init()
    {
        messages_.clear();
        rfd::app::setMessageHook([this](const Message& m) { messages_.push_back(m); });
    }

    void cleanup()
    {
        rfd::app::setMessageHook({});
        std::error_code ec;
        std::filesystem::remove(iniPath(), ec);
        std::filesystem::remove_all(logDir(), ec);
    }

    void messageBoxHasOneOkButtonAndTheTitle_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("icon");
        QTest::newRow("message") << false << QStringLiteral("Procedimento Concluído")
                                 << QStringLiteral("Procedimento Concluído") << int(QMessageBox::NoIcon);
        // Server texts may hold angle brackets; they are shown as they are.
        QTest::newRow("error") << true << QStringLiteral("coluna <NOME> inválida")
                               << QStringLiteral("coluna <NOME> inválida.") << int(QMessageBox::Critical);
    }

    // The box the user gets: no hook, the real modal loop, closed by a click on its OK button.
    void messageBoxHasOneOkButtonAndTheTitle()
    {
        QFETCH(bool, error);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(int, icon);
        rfd::app::setMessageHook({});

        struct Seen {
            bool found = false;
            QPointer<QMessageBox> box;
            QString title;
            QString text;
            int icon = -1;
            Qt::TextFormat format = Qt::AutoText;
            int buttons = 0;
            QMessageBox::StandardButtons standard;
            QStringList names;
            bool clicked = false;
        } seen;
        QTimer poll;
        int attempts = 0;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (++attempts < 500)
                    return;
                // No modal box: close whatever box there is so that the call returns.
                poll.stop();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* other = qobject_cast<QMessageBox*>(w))
                        other->done(0);
                return;
            }
            poll.stop();
            seen.found = true;
            seen.box = box;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = int(box->icon());
            seen.format = box->textFormat();
            seen.buttons = int(box->buttons().size());
            seen.standard = box->standardButtons();
            for (QAbstractButton* b : box->buttons())
                seen.names << accessibleName(b);
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                QTest::mouseClick(ok, Qt::LeftButton);
                seen.clicked = true;
            } else {
                box->done(0);
            }
        });
        poll.start(10);

        if (error)
            rfd::app::showError(nullptr, text);
        else
            rfd::app::showInformation(nullptr, text);

        QVERIFY2(seen.found, "no modal box was shown");
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(seen.standard, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.names, QStringList{QStringLiteral("OK")});
        QVERIFY(seen.clicked);
        QCOMPARE(seen.title, QStringLiteral("window_tests"));
        QCOMPARE(seen.icon, icon);
        QCOMPARE(seen.text, shown);
        QCOMPARE(seen.format, Qt::PlainText);
        QVERIFY2(!seen.box, "the box outlived the call");
    }

    void titleFromFileName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::newRow("windows") << "RemoverFornecedores.exe" << "Removerfornecedores";
        QTest::newRow("no extension") << "RemoverFornecedores" << "Removerfornecedores";
        QTest::newRow("first dot") << "Meu.Programa.exe" << "Meu";
        QTest::newRow("accents") << "ÉDITOR.exe" << "Éditor";
        QTest::newRow("one letter") << "x.exe" << "x";
    }

    void titleFromFileName()
    {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QCOMPARE(rfd::app::titleFromFileName(file), title);
    }

    void fullStopRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "falhou" << "falhou.";
        QTest::newRow("full stop") << "falhou." << "falhou.";
        QTest::newRow("digit") << "erro 335544344" << "erro 335544344.";
        QTest::newRow("closing bracket") << "erro (x)" << "erro (x)";
        QTest::newRow("exclamation") << "erro!" << "erro!";
        QTest::newRow("accent") << "conexão" << "conexão.";
        QTest::newRow("line break") << "erro\n" << "erro\n";
        QTest::newRow("empty") << "" << "";
    }

    void fullStopRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(rfd::app::withFullStop(text), shown);
    }

    void indicatorPaintsItsColourAndTurnsOnlyWhileShown()
    {
        QWidget host;
        host.resize(100, 100);
        auto* bar = new TAdvWiiProgressBar(&host);
        bar->setGeometry(10, 10, 49, 50);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const int start = bar->position();
        QTRY_VERIFY(bar->position() != start);

        const QImage image = bar->grab().toImage();
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x)
                found = image.pixelColor(x, y) == QColor(213, 106, 0);
        QVERIFY2(found, "no block in colour 27349");
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, 2), image.pixelColor(0, 0)); // the padding stays empty

        bar->hide();
        QVERIFY(!bar->isAnimating());
        const int stopped = bar->position();
        QTest::qWait(300);
        QCOMPARE(bar->position(), stopped);
    }

    void startUpConnectsAndClosingEndsTheProgram()
    {
        Installation inst;
        TForm1 form;
        form.show();
        QVERIFY(messages_.empty());
        QVERIFY(form.Conexao);
        QCOMPARE(form.windowTitle(), QStringLiteral("Remover Fornecedores duplicados"));
        QVERIFY(child<QPushButton>(form, "Button1")->isVisible());
        QVERIFY(!child<QPushButton>(form, "Button2")->isVisible());
        QVERIFY(!child<TAdvWiiProgressBar>(form, "AdvWiiProgressBar1")->isVisible());
        QCOMPARE(child<QListView>(form, "ListBox1")->model()->rowCount(), 0);
        QCOMPARE(child<QLabel>(form, "Label1")->text(), QStringLiteral("Códigos duplicados:"));

        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(messages_.empty());
    }

    void startUpFailureShowsOneBoxAndEnds_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::newRow("no PLOVIK.INI") << QString();
        QTest::newRow("wrong folder") << "[BASE]\nDIR=%1nada/\nLOCAL=\n";
        QTest::newRow("DIR without separator") << "[BASE]\nDIR=%1\nLOCAL=\n";
        QTest::newRow("no section BASE") << "[OUTRA]\nDIR=%1/\n";
    }

    void startUpFailureShowsOneBoxAndEnds()
    {
        QFETCH(QString, ini);
        Installation inst;
        std::filesystem::remove(iniPath());
        if (!ini.isEmpty()) {
            // "%1" is the database folder without its trailing separator.
            const QString folder = QString::fromStdString(inst.folder).chopped(1);
            writeIni(ini.arg(folder).toStdString());
        }

        TForm1 form;
        form.show();
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(messages_[0].text, QStringLiteral("Não foi possível conectar ao banco de dados"));
        QCOMPARE(int(messages_[0].icon), int(MessageIcon::None));
        QCOMPARE(messages_[0].title, rfd::app::applicationTitle());
        QVERIFY(!form.Conexao);

        // The program ends by itself once the box has been closed.
        QCOMPARE(runEventLoop(), 0);
        QCOMPARE(int(messages_.size()), 1);
    }

    // The box of a failed start-up is the only thing on screen; a signal ends it and the program,
    // as it ends the window at any other time.
    void signalWhileTheStartUpFailureShowsEnds()
    {
        Installation inst;
        std::filesystem::remove(iniPath());
        rfd::app::setMessageHook({});
        bool shown = false;
        bool closedByHand = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || box->objectName() != QStringLiteral("MessageBox"))
                return;
            if (!shown) {
                shown = true;
                ::kill(::getpid(), SIGTERM);
                // Should the signal not end it, the test must not hang on the box.
                QTimer::singleShot(10000, box, [&closedByHand, box] {
                    closedByHand = true;
                    static_cast<QMessageBox*>(box)->done(QMessageBox::Ok);
                });
            }
        });
        poll.start(20);
        TForm1 form;
        form.show();
        poll.stop();
        QVERIFY(shown);
        QVERIFY(!closedByHand);
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(!form.isVisible());
    }

    // The real question box: its buttons are known by their texts, "Sim" and "Não", and Escape
    // answers "Não", as the keyboard user expects.
    void questionBoxNamesItsButtons()
    {
        QStringList names;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            for (QAbstractButton* b : box->buttons())
                names << accessibleName(b);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        QVERIFY(!rfd::app::askQuestion(nullptr, QStringLiteral("Continuar?")));
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
    }

    // Every control is known to the accessibility layer by its text (the list by its heading) and
    // is reached with Tab in the window's order; Space on "Iniciar" starts the run.
    void everyControlIsNamedAndReachedByKeyboard()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto* iniciar = child<QPushButton>(form, "Button1");
        auto* list = child<QListView>(form, "ListBox1");
        auto* exportar = child<QPushButton>(form, "Button2");
        QCOMPARE(accessibleName(iniciar), QStringLiteral("Iniciar"));
        QCOMPARE(accessibleName(list), QStringLiteral("Códigos duplicados:"));
        QCOMPARE(accessibleName(exportar), QStringLiteral("Exportar Lista"));
        QCOMPARE(child<QLabel>(form, "Label1")->buddy(), list);

        QTRY_COMPARE(QApplication::focusWidget(), iniciar);
        QTest::keyClick(iniciar, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning() && iniciar->isEnabled(), kRunTimeoutMs);
        QCOMPARE(form.entries(), kDuplicateList);
        QVERIFY(exportar->isVisible());

        iniciar->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), exportar);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QPushButton>(form, "Button3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QPushButton>(form, "undoButton"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), iniciar);
    }

    // The list is replaced in one reset, never row by row: a view or an accessibility client is
    // told once and reads the rows it wants.
    void listIsFilledInOneReset()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        QAbstractItemModel* model = child<QListView>(form, "ListBox1")->model();
        int resets = 0, inserted = 0, changed = 0;
        connect(model, &QAbstractItemModel::modelReset, this, [&] { ++resets; });
        connect(model, &QAbstractItemModel::rowsInserted, this, [&] { ++inserted; });
        connect(model, &QAbstractItemModel::dataChanged, this, [&] { ++changed; });
        runMerge(form);
        QCOMPARE(form.entries(), kDuplicateList);
        QCOMPARE(resets, 2); // emptied as the run starts, then filled
        QCOMPARE(inserted, 0);
        QCOMPARE(changed, 0);
        QCOMPARE(model->rowCount(), int(kDuplicateList.size()));
        QCOMPARE(model->index(4, 0).data().toString(), kDuplicateList[4]);
        QCOMPARE(model->index(4, 0).data(Qt::AccessibleTextRole).toString(), kDuplicateList[4]);
    }

    // Beside the busy indicator, while the run works: its step, how far it has got and the time;
    // nothing once it is over.
    void progressTextBesideTheIndicator()
    {
        Installation inst;
        inst.duplicates();
        inst.holdTheRunsCommit();
        TForm1 form;
        form.show();
        auto* indicator = child<TAdvWiiProgressBar>(form, "AdvWiiProgressBar1");
        auto* text = child<ProgressLabel>(form, "Label2");
        QVERIFY(text->text().isEmpty());
        QVERIFY(text->geometry().left() >= indicator->geometry().right());
        QVERIFY(form.rect().contains(text->geometry()));

        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(text->text().startsWith(QStringLiteral("Gravando\n")), kRunTimeoutMs);
        QVERIFY2(QRegularExpression(QStringLiteral("^Gravando\n\\d+:\\d\\d$")).match(text->text()).hasMatch(),
                 qPrintable(text->text()));
        QVERIFY(text->isVisible());
        QCOMPARE(accessibleName(text), text->text());
        QCOMPARE(accessibleName(indicator), QStringLiteral("Trabalhando"));
        // The time goes on while the step lasts.
        const QString first = text->text();
        QTRY_VERIFY_WITH_TIMEOUT(text->text() != first, 5000);
        QVERIFY(text->text().startsWith(QStringLiteral("Gravando\n")));
        inst.letTheCommitGo();
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);
        QVERIFY(text->text().isEmpty());
        QCOMPARE(firstLine(messages_.at(0).text), QStringLiteral("Procedimento Concluído"));
    }

    void progressBesideTheBusyIndicator_data()
    {
        QTest::addColumn<bool>("undo"); // the undo window's work, else the review's
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("step");
        QTest::newRow("Revisar: Simular") << false << "simulate" << "Atualizando COMPRAS";
        QTest::newRow("Revisar: Fundir selecionados") << false << "mergeSelected" << "Atualizando COMPRAS";
        QTest::newRow("Desfazer: Simular") << true << "simulateButton" << "Restaurando as linhas de COMPRAS";
        QTest::newRow("Desfazer: Desfazer") << true << "undoButton" << "Restaurando as linhas de COMPRAS";
    }

    // While the review's or the undo's work runs, the text beside the busy indicator says the
    // step, the table it is at of how many and the time, coming from the work's thread while the
    // window paints; a screen reader names it by what it says, and the indicator, a busy progress
    // bar, "Trabalhando".
    // Once the work is over the row is empty again and the controls take input.
    void progressBesideTheBusyIndicator()
    {
        QFETCH(bool, undo);
        QFETCH(QString, button);
        QFETCH(QString, step);
        Installation inst;
        inst.duplicates();
        inst.journalFolder();
        TForm1 form;
        form.show();
        QWidget* window = nullptr;
        if (undo) {
            runMerge(form);
            messages_.clear();
            inst.holdUpdatesOf("COMPRAS");
            QTest::mouseClick(form.undoButton, Qt::LeftButton);
            window = form.undoWindow();
        } else {
            inst.holdUpdatesOf("COMPRAS");
            window = openReview(form);
        }
        QVERIFY(window);
        auto* row = child<BusyRow>(*window, "busyRow");
        auto* indicator = child<TAdvWiiProgressBar>(*window, "indicator");
        auto* text = child<ProgressLabel>(*window, "step");
        auto* start = child<QPushButton>(*window, button.toLatin1().constData());
        QVERIFY(text->text().isEmpty());
        QVERIFY(!indicator->isVisible());

        rfd::app::setQuestionHook([](const Message&) { return true; });
        QTest::mouseClick(start, Qt::LeftButton);
        const QRegularExpression shown(QStringLiteral("^") + step +
                                       QStringLiteral(" - tabela (\\d+) de (\\d+) - \\d+:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(shown.match(text->text()).hasMatch(), kRunTimeoutMs);
        rfd::app::setQuestionHook({});
        const QRegularExpressionMatch share = shown.match(text->text());
        QVERIFY2(share.captured(1).toInt() >= 1 && share.captured(1).toInt() <= share.captured(2).toInt(),
                 qPrintable(text->text()));
        QCOMPARE(accessibleName(text), text->text());
        QCOMPARE(accessibleName(indicator), QStringLiteral("Trabalhando"));
        QAccessibleInterface* said = QAccessible::queryAccessibleInterface(indicator);
        QCOMPARE(said->role(), QAccessible::ProgressBar);
        QVERIFY(said->state().busy);
        QVERIFY(row->isBusy() && indicator->isVisible() && text->isVisible());
        QVERIFY(text->geometry().left() >= indicator->geometry().right());
        QVERIFY(text->geometry().top() < indicator->geometry().bottom() &&
                indicator->geometry().top() < text->geometry().bottom());
        QVERIFY(!start->isEnabled());
        // The window paints meanwhile: the indicator turns and the time goes on.
        const int position = indicator->position();
        QTRY_VERIFY(indicator->position() != position);
        const QString first = text->text();
        QTRY_VERIFY_WITH_TIMEOUT(text->text() != first, 5000);
        QVERIFY2(shown.match(text->text()).hasMatch(), qPrintable(text->text()));

        inst.letTheCommitGo();
        // A merge that committed reads the groups again before the window is idle.
        QTRY_VERIFY_WITH_TIMEOUT(!row->isBusy(), kRunTimeoutMs);
        QVERIFY(text->text().isEmpty());
        QCOMPARE(accessibleName(text), QString());
        QVERIFY(!indicator->isVisible());
        QVERIFY(!said->state().busy);
        QVERIFY(start->isEnabled());
    }

    void runListsMergesAndRevealsExport()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        QVERIFY(form.Conexao);
        auto* iniciar = child<QPushButton>(form, "Button1");
        auto* exportar = child<QPushButton>(form, "Button2");
        auto* indicator = child<TAdvWiiProgressBar>(form, "AdvWiiProgressBar1");

        QTest::mouseClick(iniciar, Qt::LeftButton);
        // While it works: the indicator turns, and no second run can start.
        QVERIFY(indicator->isVisible());
        QVERIFY(indicator->isAnimating());
        QVERIFY(!iniciar->isEnabled());
        QVERIFY(!exportar->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(iniciar->isEnabled(), kRunTimeoutMs);

        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
        QCOMPARE(int(messages_[0].icon), int(MessageIcon::None));
        QCOMPARE(form.entries(), kDuplicateList);
        QVERIFY(exportar->isVisible());
        QVERIFY(!indicator->isVisible());

        QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                 (std::vector<std::string>{"1", "4", "6"}));
        QCOMPARE(inst.column("select FORNECEDOR from COMPRAS order by ID"),
                 (std::vector<std::string>{"1", "4", "6"}));
        QCOMPARE(inst.column("select COD_FORNECEDOR from PAGAR order by ID"),
                 (std::vector<std::string>{"1"}));
    }

    void secondRunEmptiesTheListFirst()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        runMerge(form);
        QCOMPARE(form.entries(), kDuplicateList);

        inst.supplier("7", "NOVO", "444", "D");
        inst.supplier("8", "NOVO", "444", "D");
        messages_.clear();
        auto* iniciar = child<QPushButton>(form, "Button1");
        QTest::mouseClick(iniciar, Qt::LeftButton);
        QVERIFY(form.entries().isEmpty());
        QVERIFY(child<QPushButton>(form, "Button2")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(iniciar->isEnabled(), kRunTimeoutMs);

        QCOMPARE(form.entries(), QStringList({"7 | NOVO | 444", "8 | NOVO | 444"}));
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
    }

    void failingRunWritesNothingAndKeepsTheList()
    {
        Installation inst;
        inst.duplicates();
        inst.db->exec("create exception E_BLOQUEIO 'exclusao bloqueada'");
        inst.db->exec("create trigger T_BLOQUEIO for FORNECEDOR before delete as begin"
                      " exception E_BLOQUEIO; end");
        const std::string before = inst.db->dump();

        TForm1 form;
        form.show();
        runMerge(form);

        QCOMPARE(int(messages_.size()), 1);
        const Message& m = messages_[0];
        QCOMPARE(int(m.icon), int(MessageIcon::Error));
        QVERIFY2(m.text.contains(QStringLiteral("exclusao bloqueada")), qPrintable(m.text));
        QVERIFY2(m.text.endsWith(QStringLiteral(".\n\n") + kNoChange), qPrintable(m.text));
        QCOMPARE(inst.db->dump(), before);
        QCOMPARE(form.entries(), kDuplicateList);
        QVERIFY(!child<QPushButton>(form, "Button2")->isVisible());
        QVERIFY(!child<TAdvWiiProgressBar>(form, "AdvWiiProgressBar1")->isVisible());
        QVERIFY(child<QPushButton>(form, "Button1")->isEnabled());
    }

    // A column named for suppliers that the run leaves alone holds a record that goes: the window
    // asks before writing, naming it as the catalog spells it; "Não" writes nothing, "Sim" merges
    // and leaves the column as it was.
    void looseReferencesAskBeforeWriting_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::newRow("Não") << false << QStringLiteral("NOTA") << QStringLiteral("COD_FORN");
        QTest::newRow("Sim") << true << QStringLiteral("CONTRATAÇÃO") << QStringLiteral("FORNECEDOR_ÚNICO");
    }

    void looseReferencesAskBeforeWriting()
    {
        QFETCH(bool, answer);
        QFETCH(QString, table);
        QFETCH(QString, column);
        const std::string t = "\"" + table.toStdString() + "\"", c = "\"" + column.toStdString() + "\"";
        Installation inst;
        inst.duplicates();
        inst.db->exec("create table " + t + " (ID integer not null primary key, " + c + " integer)");
        inst.db->exec("insert into " + t + " values (1, 3)");
        const std::string before = inst.db->dump();
        std::vector<Message> questions;
        rfd::app::setQuestionHook([&](const Message& m) {
            questions.push_back(m);
            return answer;
        });

        TForm1 form;
        form.show();
        runMerge(form);
        rfd::app::setQuestionHook({});

        QCOMPARE(int(questions.size()), 1);
        QVERIFY2(questions[0].text.contains(QStringLiteral("\n%1.%2: 1\n").arg(table, column)), qPrintable(questions[0].text));
        QVERIFY2(questions[0].text.endsWith(QStringLiteral("Continuar?")), qPrintable(questions[0].text));
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(form.entries(), kDuplicateList);
        QCOMPARE(inst.column("select " + c + " from " + t), std::vector<std::string>{"3"});
        if (answer) {
            QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
            QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                     (std::vector<std::string>{"1", "4", "6"}));
        } else {
            QVERIFY2(messages_[0].text.endsWith(kNoChange), qPrintable(messages_[0].text));
            QCOMPARE(inst.db->dump(), before);
        }
    }

    // The window's runs leave their journal where PLOVIK.INI says; a folder that is not there
    // stops the run before it writes.
    void runLeavesItsJournal()
    {
        Installation inst;
        inst.duplicates();
        const std::string journals = inst.folder + "diarios";
        std::filesystem::create_directories(journals);
        writeIni("[BASE]\r\nDIR=" + inst.folder + "\r\nLOCAL=\r\n[DIARIO]\r\nPASTA=" + journals + "x\r\n");
        const std::string before = inst.db->dump();
        {
            TForm1 form;
            form.show();
            runMerge(form);
            QCOMPARE(int(messages_.size()), 1);
            QVERIFY2(messages_[0].text.contains(QStringLiteral("não existe")), qPrintable(messages_[0].text));
            QCOMPARE(inst.db->dump(), before);
        }
        messages_.clear();
        writeIni("[BASE]\r\nDIR=" + inst.folder + "\r\nLOCAL=\r\n[DIARIO]\r\nPASTA=" + journals + "\r\n");
        TForm1 form;
        form.show();
        runMerge(form);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::directory_iterator(journals))
            files.push_back(e.path());
        QCOMPARE(int(files.size()), 1);
        // The box says where the journal is and how to undo the run.
        QCOMPARE(messages_[0].text, QStringLiteral("Procedimento Concluído\n\nDiário desta execução: ") +
                                        QString::fromStdString(files[0].string()) +
                                        QStringLiteral("\nPara desfazê-la: remover-fornecedores --undo \"") +
                                        QString::fromStdString(files[0].string()) + QStringLiteral("\""));
        const rfd::journal::Journal j = rfd::journal::readJournal(files[0].string());
        QCOMPARE(j.state, std::string(rfd::journal::kCommitted));
        QCOMPARE(int(j.removedRecords.size()), 3);
        QVERIFY(!std::filesystem::exists(logDir()));
    }

    // The undo window over a run's journal: opened from the main window, the newest journal
    // selected; the simulation shows the undo's report and writes nothing; the undo asks first,
    // "Não" leaves all as it is, "Sim" gives the database back and ends with the report.
    void undoWindowSimulatesThenUndoes()
    {
        Installation inst;
        inst.duplicates();
        const std::string journals = inst.journalFolder();
        const std::string before = inst.db->dump();
        TForm1 form;
        form.show();
        runMerge(form);
        messages_.clear();
        const std::string merged = inst.db->dump();
        QVERIFY(merged != before);

        QVERIFY(form.undoButton->isEnabled());
        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo && undo->isVisible());
        QCOMPARE(undo->windowTitle(), QStringLiteral("Desfazer execução"));
        const std::vector<std::filesystem::path> files = filesIn(journals);
        QCOMPARE(int(files.size()), 1);
        QCOMPARE(undo->selectedJournal(), files[0].string());
        QCOMPARE(listedStates(*undo), QStringList{QStringLiteral("gravado")});

        QSignalSpy ended(undo, &UndoWindow::runEnded);
        QTest::mouseClick(undo->simulateButton, Qt::LeftButton);
        QVERIFY(undo->busyRow->indicator()->isVisible());
        QVERIFY(!undo->undoButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRunTimeoutMs);
        QVERIFY(!undo->busyRow->indicator()->isVisible());
        QCOMPARE(undo->reportView->toPlainText(),
                 QStringLiteral("Fornecedores que seriam restaurados: 3\nRegistros que voltariam ao que eram: 3\n"
                                "Simulação concluída: nada foi gravado no banco de dados."));
        QVERIFY(messages_.empty());
        QCOMPARE(inst.db->dump(), merged);
        QCOMPARE(listedStates(*undo), QStringList{QStringLiteral("gravado")});

        std::vector<QString> asked;
        rfd::app::setQuestionHook([&](const Message& m) {
            asked.push_back(m.text);
            return asked.size() > 1; // "Não", then "Sim"
        });
        QTest::mouseClick(undo->undoButton, Qt::LeftButton);
        QCOMPARE(int(asked.size()), 1);
        QVERIFY2(asked[0].endsWith(QStringLiteral("\n\nContinuar?")), qPrintable(asked[0]));
        QVERIFY2(asked[0].contains(QStringLiteral("(2 grupos, 3 fornecedores removidos)")), qPrintable(asked[0]));
        QVERIFY(!undo->isRunning());
        QCOMPARE(inst.db->dump(), merged);

        QTest::mouseClick(undo->undoButton, Qt::LeftButton);
        QCOMPARE(int(asked.size()), 2);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, kRunTimeoutMs);
        rfd::app::setQuestionHook({});
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(int(messages_[0].icon), int(MessageIcon::None));
        QCOMPARE(messages_[0].text, QStringLiteral("Fornecedores restaurados: 3\nRegistros que voltaram ao que eram: 3\n"
                                                   "Execução desfeita."));
        QCOMPARE(inst.db->dump(), before);
        QCOMPARE(listedStates(*undo), QStringList{QStringLiteral("desfeito")});

        // Once undone, it says why it cannot be undone again, and changes nothing.
        QTest::mouseClick(undo->simulateButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 3, kRunTimeoutMs);
        QVERIFY2(undo->reportView->toPlainText().contains(QStringLiteral("já foi desfeita")),
                 qPrintable(undo->reportView->toPlainText()));
        QCOMPARE(inst.db->dump(), before);
        undo->close();
        QTRY_VERIFY(!form.undoWindow());
    }

    // Rows changed since the run are left alone and named, as the command line names them.
    void undoWindowNamesTheRowsItLeftAlone()
    {
        Installation inst;
        inst.duplicates();
        inst.journalFolder();
        TForm1 form;
        form.show();
        runMerge(form);
        messages_.clear();
        inst.db->exec("update COMPRAS set FORNECEDOR = 6 where ID = 1");

        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo);
        rfd::app::setQuestionHook([](const Message&) { return true; });
        QSignalSpy ended(undo, &UndoWindow::runEnded);
        QTest::mouseClick(undo->undoButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRunTimeoutMs);
        rfd::app::setQuestionHook({});
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(messages_[0].text, QStringLiteral("Fornecedores restaurados: 3\nRegistros que voltaram ao que eram: 2\n"
                                                   "Registros alterados ou excluídos depois da execução, deixados como"
                                                   " estão:\n  COMPRAS: ID = 1\nExecução desfeita."));
        QCOMPARE(inst.column("select FORNECEDOR from COMPRAS order by ID"), (std::vector<std::string>{"6", "5", "6"}));
        QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                 (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    }

    // The list shows each journal as its file says, newest first, without settling one left
    // "pendente" or waiting for one in use, and without keeping any lock: a journal of another
    // database is left out, a file that is no journal is listed with the reason. One opened from
    // elsewhere joins the list.
    void undoWindowListsJournalsAsTheyAre()
    {
        Installation inst;
        inst.duplicates();
        const std::string journals = inst.journalFolder();
        TForm1 form;
        form.show();
        runMerge(form);
        inst.supplier("7", "OUTRO", "444", "D");
        inst.supplier("8", "OUTRO", "444", "D");
        runMerge(form);
        messages_.clear();
        std::vector<std::filesystem::path> runs = filesIn(journals);
        std::sort(runs.begin(), runs.end());
        QCOMPARE(int(runs.size()), 2);
        const std::string older = runs[0].string(), newer = runs[1].string();
        rfd::journal::markState(older, rfd::journal::kCommitted, rfd::journal::kPending);
        // A journal of another database, moved in beside them.
        const std::string other = otherDatabasesJournal(journals);
        std::ofstream(journals + "/fusao-20000101-000000.sqlite") << "não é um diário";
        rfd::platform::FileLock held;
        QVERIFY(held.lock(newer));

        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo);
        QCOMPARE(listedStates(*undo), (QStringList{QStringLiteral("em uso"), QStringLiteral("pendente"),
                                                   QStringLiteral("ilegível")}));
        QCOMPARE(undo->selectedJournal(), newer);
        QCOMPARE(rfd::journal::readJournal(older).state, std::string(rfd::journal::kPending));
        held.release();
        rfd::platform::FileLock again;
        QVERIFY2(again.lock(older) && again.lock(newer), "the window kept a journal's lock");
        again.release();

        undo->journalList->setCurrentIndex(undo->journalList->model()->index(2, 0));
        QVERIFY2(undo->reportView->toPlainText().contains(QStringLiteral("não é um diário de execução válido")),
                 qPrintable(undo->reportView->toPlainText()));
        QVERIFY(!undo->simulateButton->isEnabled());
        QVERIFY(!undo->undoButton->isEnabled());

        undo->addJournal(other);
        QCOMPARE(undo->selectedJournal(), other);
        QCOMPARE(undo->journalList->model()->rowCount(), 4);
        QSignalSpy ended(undo, &UndoWindow::runEnded);
        QTest::mouseClick(undo->simulateButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kRunTimeoutMs);
        QVERIFY2(undo->reportView->toPlainText().contains(QStringLiteral("é de outro banco de dados")),
                 qPrintable(undo->reportView->toPlainText()));
        undo->refresh();
        QCOMPARE(undo->selectedJournal(), other);
    }

    // Each journal names the server its run was made on; one written before journals kept it, none.
    void undoWindowNamesEachRunsServer()
    {
        Installation inst;
        inst.duplicates();
        const std::string journals = inst.journalFolder();
        TForm1 form;
        form.show();
        runMerge(form);
        messages_.clear();
        std::vector<std::filesystem::path> runs = filesIn(journals);
        QCOMPARE(int(runs.size()), 1);
        const std::string older = journals + "/fusao-20000101-000000.sqlite";
        std::filesystem::copy_file(runs[0], older);
        rfd::test::toFormatTwo(older);

        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo);
        const QAbstractItemModel* model = undo->journalList->model();
        QCOMPARE(model->columnCount(), 6);
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Servidor"));
        QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Arquivo"));
        QCOMPARE(model->rowCount(), 2);
        QVERIFY2(QRegularExpression(QStringLiteral("^Firebird 3\\.0\\.\\d+$")).match(model->index(0, 4).data().toString()).hasMatch(),
                 qPrintable(model->index(0, 4).data().toString()));
        QCOMPARE(model->index(1, 4).data().toString(), QString());
        QCOMPARE(model->index(1, 5).data().toString(), QStringLiteral("fusao-20000101-000000.sqlite"));
    }

    // Closing the main window during an undo cancels it: rolled back, the journal as it was.
    void closingDuringAnUndoCancelsIt()
    {
        Installation inst;
        inst.duplicates();
        const std::string journals = inst.journalFolder();
        TForm1 form;
        form.show();
        runMerge(form);
        messages_.clear();
        inst.db->exec("create table SINAL (N integer)");
        inst.db->exec("create trigger T_LENTO for FORNECEDOR before insert as declare i integer = 0; begin"
                      " in autonomous transaction do insert into SINAL values (1);"
                      " while (i < 400000000) do i = i + 1; end");
        const std::string merged = inst.db->dump();

        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo);
        rfd::app::setQuestionHook([](const Message&) { return true; });
        QTest::mouseClick(undo->undoButton, Qt::LeftButton);
        rfd::app::setQuestionHook({});
        QTRY_VERIFY_WITH_TIMEOUT(inst.column("select count(*) from SINAL") != std::vector<std::string>{"0"},
                                 kRunTimeoutMs);
        QVERIFY(undo->isRunning());
        // The step comes to the window queued from the undo's thread.
        QTRY_VERIFY(!undo->busyRow->progress()->text().isEmpty());

        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(runEventLoop(30000), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.undoWindow());
        QVERIFY(messages_.empty());
        inst.db->exec("delete from SINAL");
        QCOMPARE(inst.db->dump(), merged);
        QCOMPARE(rfd::journal::readJournal(filesIn(journals)[0].string()).state,
                 std::string(rfd::journal::kCommitted));
    }

    // No undo over the connection while a run works on it.
    void undoIsOffWhileARunWorks()
    {
        Installation inst;
        inst.duplicates();
        inst.journalFolder();
        inst.slowDeletes(kSlowDelete);
        TForm1 form;
        form.show();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form.entries(), kDuplicateList, kRunTimeoutMs);
        QVERIFY(form.isRunning());
        QVERIFY(!form.undoButton->isEnabled());
        form.undoButtonClick(form.undoButton);
        QVERIFY(!form.undoWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);
        QVERIFY(form.undoButton->isEnabled());
    }

    // Each control is named by its text for a screen reader, and the keyboard reaches it.
    void undoControlsAreNamedAndReachedByKeyboard()
    {
        Installation inst;
        inst.journalFolder();
        TForm1 form;
        form.show();
        QCOMPARE(form.undoButton->accessibleName(), QStringLiteral("Desfazer..."));
        QCOMPARE(focusChain(form.Button1, 5),
                 (std::vector<QWidget*>{form.Button1, form.ListBox1, form.Button2, form.Button3, form.undoButton}));
        QTest::mouseClick(form.undoButton, Qt::LeftButton);
        UndoWindow* undo = form.undoWindow();
        QVERIFY(undo);
        QCOMPARE(focusChain(undo->journalList, 6),
                 (std::vector<QWidget*>{undo->journalList, undo->simulateButton, undo->undoButton, undo->openButton,
                                        undo->closeButton, undo->reportView}));
        const QStringList names{"Simular", "Desfazer", "Abrir diário...", "Fechar"};
        QStringList seen;
        for (QPushButton* b : {undo->simulateButton, undo->undoButton, undo->openButton, undo->closeButton}) {
            QCOMPARE(b->accessibleName(), b->text());
            QVERIFY(b->focusPolicy() & Qt::TabFocus);
            seen << b->text();
        }
        QCOMPARE(seen, names);
        QVERIFY(!undo->journalList->accessibleName().isEmpty());
        QVERIFY(!undo->reportView->accessibleName().isEmpty());
    }

    void closingDuringARunCancelsItAndEnds()
    {
        Installation inst;
        inst.duplicates();
        // Each delete takes long enough for the window to be closed in the middle of it.
        inst.slowDeletes(400000000);
        const std::string before = inst.db->dump();

        TForm1 form;
        form.show();
        auto* iniciar = child<QPushButton>(form, "Button1");
        QTest::mouseClick(iniciar, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(form.entries(), kDuplicateList, kRunTimeoutMs); // writing now
        QVERIFY(form.isRunning());
        // The window keeps working while the run does.
        auto* indicator = child<TAdvWiiProgressBar>(form, "AdvWiiProgressBar1");
        const int position = indicator->position();
        QTRY_VERIFY(indicator->position() != position);
        QVERIFY(form.isRunning());

        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(runEventLoop(30000), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.isRunning());
        QVERIFY(messages_.empty());
        QCOMPARE(inst.db->dump(), before);
    }

    // A signal ends the window as a close does: the run is cancelled and rolled back, the program
    // ends, and the client library's own handler, which would shut the connection down under the
    // run, never sees it.
    void signalDuringARunCancelsItAndEnds_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void signalDuringARunCancelsItAndEnds()
    {
        QFETCH(int, signal);
        Installation inst;
        inst.duplicates();
        inst.slowDeletes(400000000);
        const std::string before = inst.db->dump();

        TForm1 form;
        form.show();
        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(inst.deleteBegun(), kRunTimeoutMs);
        QVERIFY(form.isRunning());

        QTimer::singleShot(0, &form, [signal] { ::kill(::getpid(), signal); });
        QCOMPARE(runEventLoop(30000), 0);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.isRunning());
        QVERIFY2(messages_.empty(), messages_.empty() ? "" : qPrintable(messages_[0].text));
        QCOMPARE(inst.db->dump(), before);
    }

    // The window asks "Continuar?" and the program is ended meanwhile: the question is taken as
    // "Não", the run rolls back and the program ends; nothing waits on anything.
    void endingWhileAQuestionIsOpenEndsCleanly_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("close") << false;
        QTest::newRow("SIGTERM") << true;
    }

    void endingWhileAQuestionIsOpenEndsCleanly()
    {
        QFETCH(bool, bySignal);
        Installation inst;
        inst.duplicates();
        inst.db->exec("create table NOTA (ID integer not null primary key, COD_FORN integer)");
        inst.db->exec("insert into NOTA values (1, 3)");
        const std::string before = inst.db->dump();
        {
            TForm1 form;
            form.show();
            QTimer poll;
            bool asked = false;
            connect(&poll, &QTimer::timeout, this, [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (!box || box->objectName() != QStringLiteral("QuestionBox"))
                    return;
                poll.stop();
                asked = true;
                if (bySignal)
                    ::kill(::getpid(), SIGTERM);
                else
                    form.close();
            });
            poll.start(20);
            QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
            QCOMPARE(runEventLoop(30000), 0);
            QVERIFY(asked);
            QVERIFY(!form.isVisible());
            QVERIFY(!form.isRunning());
        }
        QVERIFY(messages_.empty());
        QCOMPARE(inst.db->dump(), before);
    }

    // The journal cannot be marked "gravado" after the commit: the box says the run was done, where
    // its journal is, and the run's warning.
    void committedRunShowsItsWarning()
    {
        Installation inst;
        inst.duplicates();
        inst.holdTheRunsCommit();
        const std::string journals = inst.journalFolder();
        TForm1 form;
        form.show();
        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(inst.deleteBegun(), kRunTimeoutMs);
        // The journal is "pendente"; where SQLite would put its rollback journal stands a folder.
        const std::vector<std::filesystem::path> files = filesIn(journals);
        QCOMPARE(int(files.size()), 1);
        std::filesystem::create_directory(files[0].string() + "-journal");
        inst.letTheCommitGo();
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);

        QCOMPARE(int(messages_.size()), 1);
        const QString& text = messages_[0].text;
        QCOMPARE(firstLine(text), QStringLiteral("Procedimento Concluído"));
        QVERIFY2(text.contains(QStringLiteral("\nDiário desta execução: ") + QString::fromStdString(files[0].string())),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\n\nAviso: A execução foi gravada, mas o diário não pôde ser marcado"
                                              " como gravado")),
                 qPrintable(text));
        QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"), (std::vector<std::string>{"1", "4", "6"}));
        std::filesystem::remove(files[0].string() + "-journal");
    }

    // The connection is lost during the commit: the box says the outcome is not known, names the
    // journal and how to settle it, and never that nothing was written.
    void commitThatLosesItsConnectionIsNotKnown()
    {
        Installation inst;
        inst.duplicates();
        inst.holdTheRunsCommit();
        const std::string journals = inst.journalFolder();
        const std::string before = inst.db->dump();
        TForm1 form;
        form.show();
        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(inst.deleteBegun(), kRunTimeoutMs);
        inst.db->exec("delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection and MON$SYSTEM_FLAG = 0");
        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);

        const std::vector<std::filesystem::path> files = filesIn(journals);
        QCOMPARE(int(files.size()), 1);
        const QString journal = QString::fromStdString(files[0].string());
        QCOMPARE(int(messages_.size()), 1);
        const Message& m = messages_[0];
        QCOMPARE(int(m.icon), int(MessageIcon::Error));
        QVERIFY2(m.text.contains(QStringLiteral("\n\nNão se sabe se a execução foi gravada no banco de dados: a conexão"
                                                " se perdeu durante a gravação.\nDiário desta execução: ") + journal +
                                 QStringLiteral("\nPara saber, confira o diário com o banco de dados:"
                                                " remover-fornecedores --undo \"") + journal +
                                 QStringLiteral("\" --dry-run")),
                 qPrintable(m.text));
        QVERIFY2(!m.text.contains(kNoChange), qPrintable(m.text));
        QCOMPARE(inst.db->dump(), before);
    }

    // The run works over Conexao on its own thread: a new showing meanwhile must leave it be.
    void showingAgainDuringARunKeepsItsConnection()
    {
        Installation inst;
        Installation other;
        inst.point();
        inst.duplicates();
        inst.slowDeletes(kSlowDelete);
        TForm1 form;
        form.show();
        const rfd::service::Connection* conexao = form.Conexao.get();
        QVERIFY(conexao);
        const Firebird::IAttachment* handle = conexao->attachment().handle();

        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(inst.deleteBegun(), kRunTimeoutMs);
        form.hide();
        form.show();
        QVERIFY(form.isRunning());
        QCOMPARE(form.Conexao.get(), conexao);
        // A new attachment may well land where the old object was; the engine's handle tells.
        QVERIFY(form.Conexao->attachment().handle() == handle);

        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
        QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                 (std::vector<std::string>{"1", "4", "6"}));
        QCOMPARE(inst.column("select FORNECEDOR from COMPRAS order by ID"),
                 (std::vector<std::string>{"1", "4", "6"}));
        QCOMPARE(form.Conexao.get(), conexao);
        QVERIFY(form.Conexao->attachment().handle() == handle);

        // Idle, a showing reads PLOVIK.INI again and attaches where it now leads.
        other.point();
        other.supplier("7", "NOVO", "444", "D");
        other.supplier("8", "NOVO", "444", "D");
        form.hide();
        form.show();
        QVERIFY(form.Conexao);
        messages_.clear();
        runMerge(form);
        QCOMPARE(form.entries(), QStringList({"7 | NOVO | 444", "8 | NOVO | 444"}));
        QCOMPARE(other.column("select CODIGO from FORNECEDOR"), std::vector<std::string>{"7"});
    }

    void exportIsOffWhileARunWorks_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("run completes") << false;
        QTest::newRow("run fails") << true;
    }

    // A click during a run would write an empty or half list over the last export.
    void exportIsOffWhileARunWorks()
    {
        QFETCH(bool, fails);
        Installation inst;
        inst.duplicates();
        std::filesystem::create_directory(logDir());
        TForm1 form;
        form.show();
        runMerge(form);
        auto* exportar = child<QPushButton>(form, "Button2");
        QVERIFY(exportar->isVisible());
        QVERIFY(exportar->isEnabled());

        inst.supplier("7", "NOVO", "444", "D");
        inst.supplier("8", "NOVO", "444", "D");
        inst.slowDeletes(kSlowDelete, fails);
        const std::string path = rfd::exportPath(programDir());
        const std::string older = "1 | ACME LTDA | 111\r\n";
        std::ofstream(path, std::ios::binary) << older;
        messages_.clear();

        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        QVERIFY(!exportar->isEnabled());
        QTest::mouseClick(exportar, Qt::LeftButton); // the list is empty now
        const QStringList listed = {"7 | NOVO | 444", "8 | NOVO | 444"};
        QTRY_COMPARE_WITH_TIMEOUT(form.entries(), listed, kRunTimeoutMs);
        QVERIFY(form.isRunning());
        QVERIFY(!exportar->isEnabled());
        QTest::mouseClick(exportar, Qt::LeftButton); // listed, not yet written
        QVERIFY(messages_.empty());
        QCOMPARE(readFile(path), older);

        QTRY_VERIFY_WITH_TIMEOUT(!form.isRunning(), kRunTimeoutMs);
        QVERIFY(exportar->isVisible());
        QVERIFY(exportar->isEnabled());
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(int(messages_[0].icon), int(fails ? MessageIcon::Error : MessageIcon::None));
        QCOMPARE(readFile(path), older);

        // Whichever way the run ended, the list shown is what goes out.
        QTest::mouseClick(exportar, Qt::LeftButton);
        QCOMPARE(int(messages_.size()), 2);
        QCOMPARE(messages_[1].text, QStringLiteral("Arquivo salvo na pasta ") + QString::fromStdString(path));
        QCOMPARE(readFile(path), std::string("7 | NOVO | 444\r\n8 | NOVO | 444\r\n"));
    }

    void closingAfterTheRunEndedShowsItsOutcomeFirst_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("committed") << false;
        QTest::newRow("failed") << true;
    }

    // The run has ended, or is about to return, when the close comes: its box still shows.
    void closingAfterTheRunEndedShowsItsOutcomeFirst()
    {
        QFETCH(bool, fails);
        Installation inst;
        inst.duplicates();
        if (fails)
            inst.slowDeletes(0, true);
        const std::string before = inst.db->dump();
        TForm1 form;
        form.show();

        QTest::mouseClick(child<QPushButton>(form, "Button1"), Qt::LeftButton);
        // From here to the close no event runs, so the window has not taken the run's end.
        if (fails) {
            QVERIFY(waitWithoutEvents([&] { return inst.deleteBegun(); }));
            // The run repointed COMPRAS before its delete failed; the row stays locked until
            // its transaction has rolled back.
            QVERIFY(waitWithoutEvents([&] {
                try {
                    inst.db->exec("update COMPRAS set ID = ID where ID = 1");
                    return true;
                } catch (const rfd::DbError&) {
                    return false;
                }
            }));
            // From its rollback the run's thread still has to reach the point where it reports
            // the failure; a cancel before that is reported as a cancel, rightly closed in
            // silence. Nothing outside shows that point, so it gets a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else {
            QVERIFY(waitWithoutEvents(
                [&] { return inst.column("select count(*) from FORNECEDOR") == std::vector<std::string>{"3"}; }));
        }
        QVERIFY(form.isRunning());
        form.close();
        QCOMPARE(runEventLoop(), 0);

        QVERIFY(!form.isVisible());
        QVERIFY(!form.isRunning());
        QCOMPARE(int(messages_.size()), 1);
        if (fails) {
            QCOMPARE(int(messages_[0].icon), int(MessageIcon::Error));
            QVERIFY2(messages_[0].text.contains(QStringLiteral("exclusao bloqueada")), qPrintable(messages_[0].text));
            QVERIFY2(messages_[0].text.endsWith(kNoChange), qPrintable(messages_[0].text));
            QCOMPARE(inst.db->dump(), before);
        } else {
            QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
            QCOMPARE(int(messages_[0].icon), int(MessageIcon::None));
            QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                     (std::vector<std::string>{"1", "4", "6"}));
        }
    }

    void exportWritesTheListAndReplacesIt()
    {
        Installation inst;
        inst.duplicates();
        std::filesystem::create_directory(logDir());
        TForm1 form;
        form.show();
        runMerge(form);

        const std::string path = rfd::exportPath(programDir());
        const std::string expected = "1 | ACME LTDA | 111\r\n2 | ACME LTDA | 111\r\n3 | ACME LTDA | 111\r\n"
                                     "4 | JOS\xC9 D'\xC1VILA | 222\r\n5 | JOS\xC9 D'\xC1VILA | 222\r\n";
        std::ofstream(path, std::ios::binary) << std::string(1000, 'v'); // an older, longer export
        for (int i = 0; i < 2; ++i) {
            messages_.clear();
            QTest::mouseClick(child<QPushButton>(form, "Button2"), Qt::LeftButton);
            QCOMPARE(int(messages_.size()), 1);
            QCOMPARE(messages_[0].text,
                     QStringLiteral("Arquivo salvo na pasta ") + QString::fromStdString(path));
            QCOMPARE(int(messages_[0].icon), int(MessageIcon::None));
            QCOMPARE(readFile(path), expected);
        }
    }

    void exportWithoutLogFolderShowsTheErrorOnly()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        runMerge(form);
        messages_.clear();

        QTest::mouseClick(child<QPushButton>(form, "Button2"), Qt::LeftButton);
        const std::string path = rfd::exportPath(programDir());
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(int(messages_[0].icon), int(MessageIcon::Error));
        QVERIFY2(messages_[0].text.contains(QString::fromStdString(path)), qPrintable(messages_[0].text));
        QVERIFY2(messages_[0].text.endsWith(QStringLiteral("No such file or directory.")),
                 qPrintable(messages_[0].text));
        QVERIFY(!std::filesystem::exists(logDir()));
        // The window carries on.
        QVERIFY(child<QPushButton>(form, "Button2")->isEnabled());
    }

    void runWithoutDuplicatesExportsAnEmptyFile()
    {
        Installation inst;
        inst.supplier("1", "UM", "1", "1");
        inst.supplier("2", "DOIS", "2", "2");
        std::filesystem::create_directory(logDir());
        TForm1 form;
        form.show();
        runMerge(form);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
        QVERIFY(form.entries().isEmpty());
        QVERIFY(child<QPushButton>(form, "Button2")->isVisible());

        QTest::mouseClick(child<QPushButton>(form, "Button2"), Qt::LeftButton);
        QCOMPARE(int(messages_.size()), 2);
        QVERIFY(messages_[1].text.startsWith(QStringLiteral("Arquivo salvo na pasta ")));
        const std::string path = rfd::exportPath(programDir());
        QVERIFY(std::filesystem::exists(path));
        QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(0));
    }

    // The tree: a row per group with its fundir ticked, kind and count, a suggestion with the
    // group it may join and its similarity, records below with the kept one ticked and the
    // columns that differ from it marked; the filter and the ticks counted.
    void reviewShowsTheSheetsGroups()
    {
        Installation inst;
        inst.duplicates();
        suggestion(inst);
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        QVERIFY(messages_.empty());
        ReviewModel* model = review->model();

        QCOMPARE(model->rowCount(), 4);
        const std::size_t acme = groupWith(*model, {"1", "2", "3"}), jose = groupWith(*model, {"4", "5"});
        const std::size_t target = groupWith(*model, {"7"}), joins = groupWith(*model, {"8"});
        const QModelIndex row = model->indexOf(acme);
        QCOMPARE(row.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->indexOf(acme, ReviewModel::KindColumn).data().toString(), QStringLiteral("exato"));
        QCOMPARE(model->indexOf(acme, ReviewModel::CountColumn).data().toInt(), 3);
        QCOMPARE(model->rowCount(row), 3);
        QVERIFY(!model->indexOf(acme, ReviewModel::JoinColumn).data(Qt::CheckStateRole).isValid());
        QCOMPARE(model->indexOf(joins, ReviewModel::KindColumn).data().toString(), QStringLiteral("sugestao"));
        QCOMPARE(model->indexOf(joins, ReviewModel::JoinColumn).data().toString(),
                 QString::fromStdString(model->groups()[target].number));
        QCOMPARE(model->indexOf(joins, ReviewModel::JoinColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model->indexOf(joins, ReviewModel::SimilarityColumn).data().toString(),
                 QString::number(rfd::sheet::similarity("ACME COMERCIAL", "ACME COMERCIO")));
        QCOMPARE(model->indexOf(jose, 0, ReviewModel::NomeColumn).data().toString(), QStringLiteral("JOSÉ D'ÁVILA"));
        QCOMPARE(model->indexOf(acme, 0, ReviewModel::GroupColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->indexOf(acme, 1, ReviewModel::GroupColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        auto* ticks = child<QLabel>(*review, "ticks");
        QCOMPARE(ticks->text(), QStringLiteral("Marcados: 4 de 4 grupos para fundir, 0 para juntar"));

        // A kept record of another NOME marks that column in the others.
        ReviewModel local;
        std::vector<rfd::sheet::ReviewGroup> groups = model->groups();
        groups[acme].records[2].nome = "ACME";
        local.setGroups(groups);
        QVERIFY(!local.indexOf(acme, 1, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(local.indexOf(acme, 2, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        local.setKept(acme, 2);
        QVERIFY(local.indexOf(acme, 0, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(local.indexOf(acme, 1, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(!local.indexOf(acme, 2, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(!local.indexOf(acme, 0, ReviewModel::CnpjColumn).data(ReviewModel::DiffersRole).toBool());

        // The filter by kind, then the buttons tick and untick only the groups shown.
        auto* kind = child<QComboBox>(*review, "kind");
        kind->setCurrentIndex(kind->findText(QStringLiteral("sugestao")));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->groupOf(model->index(0, 0)), joins);
        QTest::mouseClick(child<QPushButton>(*review, "unmarkAll"), Qt::LeftButton);
        QCOMPARE(ticks->text(), QStringLiteral("Marcados: 3 de 4 grupos para fundir, 0 para juntar"));
        kind->setCurrentIndex(kind->findText(QStringLiteral("Todos")));
        QCOMPARE(model->rowCount(), 4);
        QTest::mouseClick(child<QPushButton>(*review, "unmarkAll"), Qt::LeftButton);
        QCOMPARE(model->mergeTicked(), std::size_t(0));
        QTest::mouseClick(child<QPushButton>(*review, "markAll"), Qt::LeftButton);
        QCOMPARE(model->mergeTicked(), std::size_t(4));

        // Ticked as a person does: a click on the box, or Space on the row.
        auto* tree = child<QTreeView>(*review, "groups");
        tick(tree, model->indexOf(joins, ReviewModel::JoinColumn));
        QCOMPARE(ticks->text(), QStringLiteral("Marcados: 4 de 4 grupos para fundir, 1 para juntar"));
        tree->setFocus();
        tree->setCurrentIndex(model->indexOf(jose));
        QTest::keyClick(tree, Qt::Key_Space);
        QVERIFY(!model->groups()[jose].merge);
    }

    // Every control of the review is named by its text and reached with Tab.
    void reviewControlsAreNamedAndReachable()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        QCOMPARE(child<QPushButton>(form, "Button3")->text(), QStringLiteral("Revisar..."));
        QCOMPARE(child<QPushButton>(form, "Button3")->accessibleName(), QStringLiteral("Revisar..."));
        QCOMPARE(child<QPushButton>(form, "Button1")->accessibleName(), QStringLiteral("Iniciar"));
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        QVERIFY(review->isModal());
        for (QAbstractButton* b : review->findChildren<QAbstractButton*>()) {
            QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->objectName()));
            QCOMPARE(b->accessibleName(), b->text());
        }
        QStringList reached;
        QWidget* first = child<QCheckBox>(*review, "normalize");
        QWidget* w = first;
        do {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                reached << w->accessibleName();
            w = w->nextInFocusChain();
        } while (w != first);
        for (const char* name : {"Agrupar por chaves normalizadas", "Preencher colunas vazias do mantido", "Tipo",
                                 "Marcar todos", "Desmarcar todos", "Grupos", "Abrir planilha...",
                                 "Salvar planilha...", "Simular", "Fundir selecionados", "Simulação"})
            QVERIFY2(reached.contains(QString::fromUtf8(name)), name);
    }

    void reviewMergesWhatIsTicked_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("Sim") << true;
        QTest::newRow("Não") << false;
    }

    // One group left out, another kept in the record the user chose, a suggestion joined: the
    // question counts them, and "Sim" merges exactly that, with the box "Iniciar" gives.
    void reviewMergesWhatIsTicked()
    {
        QFETCH(bool, answer);
        Installation inst;
        inst.duplicates();
        suggestion(inst);
        const std::string before = inst.db->dump();
        std::vector<Message> questions;
        rfd::app::setQuestionHook([&](const Message& m) {
            questions.push_back(m);
            return answer;
        });
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        ReviewModel* model = review->model();
        auto* tree = child<QTreeView>(*review, "groups");
        const std::size_t acme = groupWith(*model, {"1", "2", "3"}), jose = groupWith(*model, {"4", "5"});
        tick(tree, model->indexOf(jose));
        tree->expand(model->indexOf(acme));
        tick(tree, model->indexOf(acme, 1, ReviewModel::GroupColumn));
        QCOMPARE(model->groups()[acme].keep, std::size_t(1));
        model->setJoin(groupWith(*model, {"8"}), true);

        QVERIFY(clickAndWait(review, "mergeSelected"));
        rfd::app::setQuestionHook({});
        QCOMPARE(int(questions.size()), 1);
        QCOMPARE(questions[0].text, QStringLiteral("Serão fundidos 2 grupos e removidos 3 fornecedores.\n\nContinuar?"));
        if (!answer) {
            QVERIFY(messages_.empty());
            QCOMPARE(inst.db->dump(), before);
            return;
        }
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(firstLine(messages_[0].text), QStringLiteral("Procedimento Concluído"));
        QVERIFY2(messages_[0].text.contains(QStringLiteral("--undo")), qPrintable(messages_[0].text));
        QCOMPARE(inst.column("select CODIGO from FORNECEDOR order by CODIGO"),
                 (std::vector<std::string>{"2", "4", "5", "6", "7"}));
        QCOMPARE(inst.column("select FORNECEDOR from COMPRAS order by ID"),
                 (std::vector<std::string>{"2", "5", "6", "7"}));
        QCOMPARE(inst.column("select COD_FORNECEDOR from PAGAR order by ID"), std::vector<std::string>{"2"});
        // The review reads the groups again: only the one left out is left.
        QTRY_VERIFY_WITH_TIMEOUT(!review->isBusy(), kRunTimeoutMs);
        QCOMPARE(model->rowCount(), 1);
    }

    // A record changed since the review stops the merge before the question, named; nothing is
    // written. A group left out may change.
    void reviewRefusesRecordsChangedSince()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        inst.db->exec("update FORNECEDOR set IE_RG = 'X' where CODIGO = 3");
        const std::string before = inst.db->dump();
        bool asked = false;
        rfd::app::setQuestionHook([&](const Message&) { return asked = true; });
        QVERIFY(clickAndWait(review, "mergeSelected"));
        rfd::app::setQuestionHook({});
        QVERIFY(!asked);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(int(messages_[0].icon), int(MessageIcon::Error));
        QVERIFY2(messages_[0].text.contains(QStringLiteral("CODIGO 3 alterado desde que a planilha foi gerada")),
                 qPrintable(messages_[0].text));
        QCOMPARE(inst.db->dump(), before);
    }

    // "Simular" shows the dry run of what is ticked in the window and writes nothing.
    void reviewSimulatesWhatIsTicked()
    {
        Installation inst;
        inst.duplicates();
        inst.db->exec("alter table FORNECEDOR add FONE varchar(20)");
        inst.db->exec("update FORNECEDOR set FONE = '5555' where CODIGO = 5");
        const std::string before = inst.db->dump();
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        ReviewModel* model = review->model();
        model->setMerge(groupWith(*model, {"1", "2", "3"}), false);
        child<QCheckBox>(*review, "fillEmpty")->setChecked(true);
        QVERIFY(clickAndWait(review, "simulate"));
        QVERIFY(messages_.empty());
        const QString text = review->simulation();
        QVERIFY2(text.contains(QStringLiteral("Fornecedores que seriam removidos: 1\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("  COMPRAS:      1\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Colunas vazias que seriam preenchidas:\n  4 FONE: ")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("Simulação concluída: nada foi gravado no banco de dados.\n")), qPrintable(text));
        QCOMPARE(inst.db->dump(), before);
    }

    // The sheet both ways: what the window saves is the command line's sheet with the ticks, the
    // joins and the kept records; opened again, it shows them; a record changed since is named.
    void reviewSavesAndOpensTheSheet()
    {
        Installation inst;
        inst.duplicates();
        suggestion(inst);
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        ReviewModel* model = review->model();
        const std::size_t acme = groupWith(*model, {"1", "2", "3"}), jose = groupWith(*model, {"4", "5"});
        const std::size_t joins = groupWith(*model, {"8"});
        model->setMerge(jose, false);
        model->setKept(acme, 2);
        model->setJoin(joins, true);
        const std::vector<rfd::sheet::ReviewGroup> chosen = model->groups();
        const QString path = QString::fromStdString(inst.folder + "revisao.csv");
        review->saveSheet(path);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(messages_[0].text, QStringLiteral("Planilha gravada: ") + path);
        const std::string bytes = readFile(path.toStdString());
        QVERIFY(bytes.rfind("\xEF\xBB\xBFgrupo;fundir;manter;CODIGO;", 0) == 0);
        QVERIFY2(bytes.find("\r\n1;S;S;3;") != std::string::npos, bytes.c_str());
        QVERIFY2(bytes.find("\r\n2;N;;5;") != std::string::npos, bytes.c_str());
        QVERIFY2(bytes.find(";sugestao;3;86;S;") != std::string::npos, bytes.c_str());

        model->setGroups({});
        review->openSheet(path);
        QTRY_VERIFY_WITH_TIMEOUT(!review->isBusy(), kRunTimeoutMs);
        QCOMPARE(int(messages_.size()), 1);
        QCOMPARE(model->groups().size(), chosen.size());
        for (std::size_t g = 0; g < chosen.size(); ++g) {
            QCOMPARE(model->groups()[g].merge, chosen[g].merge);
            QCOMPARE(model->groups()[g].keep, chosen[g].keep);
            QCOMPARE(model->groups()[g].join, chosen[g].join);
            QCOMPARE(model->groups()[g].records.size(), chosen[g].records.size());
        }

        inst.db->exec("update FORNECEDOR set NOME = 'OUTRO' where CODIGO = 2");
        review->openSheet(path);
        QTRY_VERIFY_WITH_TIMEOUT(!review->isBusy(), kRunTimeoutMs);
        QCOMPARE(int(messages_.size()), 2);
        QVERIFY2(messages_[1].text.contains(QStringLiteral("CODIGO 2 alterado desde que a planilha foi gerada")),
                 qPrintable(messages_[1].text));
    }

    // Closing the main window with the review open closes both; "Iniciar" waits for the review.
    void closingWithTheReviewOpenEndsBoth()
    {
        Installation inst;
        inst.duplicates();
        TForm1 form;
        form.show();
        QPointer<ReviewWindow> review = openReview(form);
        QVERIFY(review);
        form.Button1Click(&form);
        QVERIFY(!form.isRunning());
        QTimer::singleShot(0, &form, &QWidget::close);
        QCOMPARE(runEventLoop(), 0);
        QVERIFY(!review);
        QVERIFY(!form.isVisible());
    }

    // The merge works off the window's thread: the window paints and says the step, and
    // "Cancelar" rolls the run back.
    void reviewMergeCanBeCancelled()
    {
        Installation inst;
        inst.duplicates();
        inst.slowDeletes(400000000);
        const std::string before = inst.db->dump();
        rfd::app::setQuestionHook([](const Message&) { return true; });
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        QTest::mouseClick(child<QPushButton>(*review, "mergeSelected"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(inst.deleteBegun(), kRunTimeoutMs);
        rfd::app::setQuestionHook({});
        QVERIFY(review->isBusy());
        auto* indicator = child<TAdvWiiProgressBar>(*review, "indicator");
        QVERIFY(indicator->isVisible());
        const int position = indicator->position();
        QTRY_VERIFY(indicator->position() != position);
        QTRY_VERIFY(!child<QLabel>(*review, "step")->text().isEmpty());
        QVERIFY(!child<QPushButton>(*review, "simulate")->isEnabled());

        QTest::mouseClick(child<QPushButton>(*review, "cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!review->isBusy(), kRunTimeoutMs);
        QCOMPARE(int(messages_.size()), 1);
        QVERIFY2(messages_[0].text.startsWith(QStringLiteral("Operação cancelada.")), qPrintable(messages_[0].text));
        QVERIFY2(messages_[0].text.endsWith(kNoChange), qPrintable(messages_[0].text));
        QCOMPARE(inst.db->dump(), before);
        QVERIFY(child<QPushButton>(*review, "simulate")->isEnabled());
    }

    // "Agrupar por chaves normalizadas" reads the groups again by the normalised keys: the two
    // records of one CPF written two ways, a suggestion of the exact review, are one group.
    void reviewGroupsByNormalisedKeys()
    {
        Installation inst;
        inst.duplicates();
        inst.supplier("7", "ACME COMERCIO", "111.444.777-35", "D");
        inst.supplier("8", "Acme Comércio", "11144477735", "D");
        TForm1 form;
        form.show();
        ReviewWindow* review = openReview(form);
        QVERIFY(review);
        ReviewModel* model = review->model();
        QCOMPARE(model->indexOf(groupWith(*model, {"8"}), ReviewModel::KindColumn).data().toString(),
                 QStringLiteral("sugestao"));
        QTest::mouseClick(child<QCheckBox>(*review, "normalize"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!review->isBusy(), kRunTimeoutMs);
        const std::size_t both = groupWith(*model, {"7", "8"});
        QCOMPARE(model->indexOf(both, ReviewModel::KindColumn).data().toString(), QStringLiteral("normalizado"));
        QVERIFY(model->indexOf(both, 1, ReviewModel::NomeColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(model->indexOf(both, 1, ReviewModel::CnpjColumn).data(ReviewModel::DiffersRole).toBool());
        QVERIFY(!model->indexOf(both, 1, ReviewModel::IeColumn).data(ReviewModel::DiffersRole).toBool());
        QCOMPARE(model->rowCount(), 3);
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
