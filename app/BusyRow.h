#pragma once

#include "platform/Progress.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace rfd::app {

class ProgressLabel;
class TAdvWiiProgressBar;

// The row a window shows while its work runs off the window's thread: the busy indicator, the
// work's progress beside it (the step, how much is done, the time) and, where the work can be
// stopped, "Cancelar". While the work runs the window's other controls take no input and the
// cursor says it is busy.
class BusyRow : public QWidget {
    Q_OBJECT

public:
    enum class Cancel { No, Yes };

    explicit BusyRow(Cancel cancel, QWidget* parent = nullptr);

    // The controls that take no input while the work runs.
    void setControls(std::vector<QWidget*> controls) { controls_ = std::move(controls); }

    // The work begins, named `step` until it reports; its time goes on from now.
    void start(const QString& step);
    // The work has ended; `outcome` ("Operação cancelada.") stays where the progress was.
    void finish(const QString& outcome = {});
    bool isBusy() const { return busy_; }

    // For the work's own thread: its reports reach the row on the window's thread.
    std::function<void(const rfd::platform::Progress&)> reporter();

    TAdvWiiProgressBar* indicator() const { return indicator_; }
    ProgressLabel* progress() const { return progress_; }
    // Null where the work cannot be stopped.
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelClicked();

private:
    void setBusy(bool busy);

    TAdvWiiProgressBar* indicator_ = nullptr;
    ProgressLabel* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::vector<QWidget*> controls_;
    bool busy_ = false;
};

} // namespace rfd::app
