#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace rfd::service {
class Connection;
}

namespace rfd::app {

class BusyRow;

// The journals of the attached database, newest first, and the undo of one of them. A list shows
// each journal as its file says, never settled by the look; the undo itself (and its simulation,
// an undo rolled back) is the core's, on a thread of its own so that the window keeps painting.
class UndoWindow : public QWidget {
    Q_OBJECT

public:
    // `conexao` outlives the window; `folder` is where the runs leave their journals.
    UndoWindow(service::Connection& conexao, std::string folder, QWidget* parent = nullptr);
    ~UndoWindow() override;

    QTreeView* journalList = nullptr;
    BusyRow* busyRow = nullptr;
    QPlainTextEdit* reportView = nullptr;
    QPushButton* simulateButton = nullptr;
    QPushButton* undoButton = nullptr;
    QPushButton* openButton = nullptr;
    QPushButton* closeButton = nullptr;

    // Reads the folder again, keeping the journal selected if it is still listed.
    void refresh();
    // A journal kept elsewhere joins the list, selected; what "Abrir diário..." does once a file
    // has been chosen.
    void addJournal(const std::string& path);
    std::string selectedJournal() const;
    bool isRunning() const { return run_ != nullptr; }

    void simulate();
    void undoSelected();

signals:
    // A simulation or an undo has ended and its outcome is shown.
    void runEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Run;

    void createComponents();
    void openJournal();
    void start(bool dryRun);
    void runFinished();
    void showSelected();
    void select(const std::string& path);
    void fill();

    service::Connection& conexao_;
    const std::string folder_;
    std::vector<std::string> elsewhere_; // journals opened from other folders
    QString listError_;                  // why the folder could not be listed
    QStandardItemModel* model_ = nullptr;
    std::unique_ptr<Run> run_;
};

} // namespace rfd::app
