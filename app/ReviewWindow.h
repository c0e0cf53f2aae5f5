#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace rfd::service {
class Connection;
class Operation;
}

namespace rfd::app {

class BackgroundJob;
class BusyRow;
class ReviewModel;
class WindowRun;

// The review before a merge: the groups a run would merge, as the review sheet has them, with
// the suggestions by tax number; the user leaves groups out, joins suggestions, chooses the
// record that stays, simulates, and merges what is ticked. Its work runs off the window's
// thread, one piece at a time, and can be cancelled; the window never touches the database
// while it runs.
class ReviewWindow : public QWidget {
    Q_OBJECT

public:
    ReviewWindow(service::Connection& conexao, std::string dirPro, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    ReviewModel* model() const { return model_; }
    bool isBusy() const;
    // The text "Simular" left.
    QString simulation() const;

    // What "Salvar planilha..." and "Abrir planilha..." do once a file is chosen.
    void saveSheet(const QString& path);
    void openSheet(const QString& path);

    // Reads the groups again, as the checkbox "Agrupar por chaves normalizadas" says.
    void load();
    void simulate();
    void mergeSelected();
    void cancel();
    // Cancels and waits until the work has ended (rolled back), as when the session ends.
    void cancelAndWait();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Work on a thread of its own, then `done` on the window's thread (unless it was cancelled
    // and the window closes).
    struct Job;
    void startJob(const QString& step, std::shared_ptr<service::Operation> operation, std::function<void()> work,
                  std::function<void()> done);
    // The job or the run under way, if either is.
    BackgroundJob* busyJob() const;
    void jobFinished();
    void startRun(bool dryRun);
    void runFinished();
    void showTicks();
    void applyFilter();

    service::Connection& conexao_;
    std::string dirPro_;
    ReviewModel* model_ = nullptr;

    QCheckBox* normalize_ = nullptr;
    QCheckBox* fillEmpty_ = nullptr;
    QComboBox* kind_ = nullptr;
    QPushButton* markAll_ = nullptr;
    QPushButton* unmarkAll_ = nullptr;
    QLabel* ticks_ = nullptr;
    QTreeView* tree_ = nullptr;
    QPushButton* openSheet_ = nullptr;
    QPushButton* saveSheet_ = nullptr;
    QPushButton* simulate_ = nullptr;
    QPushButton* merge_ = nullptr;
    BusyRow* busy_ = nullptr;
    QPlainTextEdit* report_ = nullptr;

    std::unique_ptr<Job> job_;
    std::unique_ptr<WindowRun> run_;
    bool runWrites_ = false;
};

} // namespace rfd::app
