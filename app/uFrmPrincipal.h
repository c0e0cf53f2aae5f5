#pragma once

#include <QPointer>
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

namespace rfd::service {
class Connection;
}

namespace rfd::app {

class DuplicateListModel;
class ProgressLabel;
class ReviewWindow;
class TAdvWiiProgressBar;
class UndoWindow;
class WindowRun;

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
    QPushButton* undoButton = nullptr; // "Desfazer..."
    QPushButton* Button3 = nullptr; // "Revisar..."
    std::unique_ptr<rfd::service::Connection> Conexao; // open from FormShow to the end of the program

    void FormShow(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void undoButtonClick(QObject* Sender);
    UndoWindow* undoWindow() const;
    // Opens the review window over the groups a run would merge.
    void Button3Click(QObject* Sender);

    // The duplicate list as ListBox1 shows it.
    QStringList entries() const;
    bool isRunning() const { return run_ != nullptr; }
    // The review window while it is open.
    ReviewWindow* reviewWindow() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
#ifdef _WIN32
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
#endif

private:
    void createComponents();
    // Ends the program as a close does, whatever box is open: a signal, the end of the session.
    void endProgram();
    void closeBoxes();
    void cancelRun();
    void handle(QObject* sender, void (TForm1::*handler)(QObject*));
    void runFinished();
    // Shows `window`, modal, over Conexao; the program's close waits for it to go.
    void openWindow(QWidget* window);

    DuplicateListModel* listModel_ = nullptr;
    std::unique_ptr<WindowRun> run_; // after Conexao: a run refers to it
    QPointer<QWidget> window_; // "Revisar..." or "Desfazer...": works over Conexao while it is open
    bool closeAfterWindow_ = false;
    std::string DirPro;
};

extern TForm1* Form1;

} // namespace rfd::app
