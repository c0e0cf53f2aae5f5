#pragma once

#include "platform/Progress.h"

#include <QLabel>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

namespace rfd::app {

// The text beside a busy indicator: the step a long piece of work is at, how much of it is done
// and the time since it began (platform::progressText), the time going on between reports. The
// accessibility layer names it by what it says.
class ProgressLabel : public QLabel {
    Q_OBJECT

public:
    explicit ProgressLabel(QWidget* parent = nullptr) : ProgressLabel("\n", parent) {}
    // `separator` between the parts: "\n" gives a line to each, " - " one line for all.
    ProgressLabel(std::string separator, QWidget* parent);

    // On the label's thread.
    void setProgress(const rfd::platform::Progress& p);
    // Stops the clock: the work is over. The label then says `outcome`, empty by default.
    void finish(const QString& outcome = {});

    // For the work's own thread: each report reaches the label on its thread. The work ends
    // before the label goes (a window waits for its work before it is destroyed).
    std::function<void(const rfd::platform::Progress&)> reporter();

    const std::optional<rfd::platform::Progress>& progress() const { return progress_; }

private:
    void redraw();
    void say(const QString& text);

    std::string separator_;
    std::optional<rfd::platform::Progress> progress_;
    QTimer clock_;
};

} // namespace rfd::app
