#include "MessageBox.h"
#include "TAdvWiiProgressBar.h"
#include "uFrmPrincipal.h"

#include "platform/Platform.h"
#include "export/ListExport.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using rfd::app::Message;
using rfd::app::MessageIcon;
using rfd::test::Access;
using rfd::test::TestDatabase;

namespace {

constexpr int kRunTimeoutMs = 60000;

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
        writeIni("[BASE]\r\nDIR=" + folder + "\r\nLOCAL=\r\n");
    }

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

template <typename T>
T* child(QWidget& form, const char* name)
{
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no component %s", name);
    return w;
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
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("expected");
        QTest::newRow("message") << int(MessageIcon::None) << int(QMessageBox::NoIcon);
        QTest::newRow("error") << int(MessageIcon::Error) << int(QMessageBox::Critical);
    }

    void messageBoxHasOneOkButtonAndTheTitle()
    {
        QFETCH(int, icon);
        QFETCH(int, expected);
        std::unique_ptr<QMessageBox> box(rfd::app::createMessageBox(
            nullptr, {rfd::app::applicationTitle(), QStringLiteral("texto"), MessageIcon(icon)}));
        QCOMPARE(int(box->icon()), expected);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->text(), QStringLiteral("texto"));
        QCOMPARE(box->windowTitle(), QStringLiteral("window_tests"));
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
        QCOMPARE(messages_[0].text, QStringLiteral("Procedimento Concluído"));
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
        QCOMPARE(messages_[0].text, QStringLiteral("Procedimento Concluído"));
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

    void closingDuringARunCancelsItAndEnds()
    {
        Installation inst;
        inst.duplicates();
        // Each delete takes long enough for the window to be closed in the middle of it.
        inst.db->exec("create trigger T_LENTO for FORNECEDOR before delete as"
                      " declare i integer = 0; begin while (i < 400000000) do i = i + 1; end");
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
        QCOMPARE(messages_[0].text, QStringLiteral("Procedimento Concluído"));
        QVERIFY(form.entries().isEmpty());
        QVERIFY(child<QPushButton>(form, "Button2")->isVisible());

        QTest::mouseClick(child<QPushButton>(form, "Button2"), Qt::LeftButton);
        QCOMPARE(int(messages_.size()), 2);
        QVERIFY(messages_[1].text.startsWith(QStringLiteral("Arquivo salvo na pasta ")));
        const std::string path = rfd::exportPath(programDir());
        QVERIFY(std::filesystem::exists(path));
        QCOMPARE(std::filesystem::file_size(path), std::uintmax_t(0));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
