#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QLabel;
class QListView;
class QPushButton;
class QShowEvent;
class DuplicateListModel;
class ProgressLabel;
class TAdvWiiProgressBar;

namespace rfd {
class Attachment;
struct LooseColumn;
}

// The program's only window. The merge run works on a thread of its own so that the window keeps
// painting; the window never touches the database while it runs.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1 = nullptr;
    TAdvWiiProgressBar* AdvWiiProgressBar1 = nullptr;
    ProgressLabel* Label2 = nullptr; // beside the indicator: how far the run has got
    QPushButton* Button1 = nullptr;
    QListView* ListBox1 = nullptr;
    QPushButton* Button2 = nullptr;
    std::unique_ptr<rfd::Attachment> Conexao; // open from FormShow to the end of the program

    void FormShow(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);

    // The duplicate list as ListBox1 shows it.
    QStringList entries() const;
    bool isRunning() const { return run_ != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
#ifdef _WIN32
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    struct Run;
    class Question;

    void createComponents();
    // Ends the program as a close does, whatever box is open: a signal, the end of the session.
    void endProgram();
    void closeBoxes();
    void cancelRun();
    void handle(QObject* sender, void (TForm1::*handler)(QObject*));
    void runFinished();
    static QString looseQuestion(const std::vector<rfd::LooseColumn>& loose);

    DuplicateListModel* listModel_ = nullptr;
    std::unique_ptr<Run> run_; // after Conexao: a run refers to it
    bool closePending_ = false;
    std::string DirPro;
};

extern TForm1* Form1;
