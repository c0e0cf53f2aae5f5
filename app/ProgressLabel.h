#pragma once

#include "platform/Progress.h"

#include <QLabel>
#include <QTimer>

#include <functional>
#include <optional>

// The text beside a busy indicator: the step a long piece of work is at, how much of it is done
// and the time since it began (platform::progressText), the time going on between reports.
class ProgressLabel : public QLabel {
    Q_OBJECT

public:
    explicit ProgressLabel(QWidget* parent = nullptr);

    // On the label's thread.
    void setProgress(const rfd::platform::Progress& p);
    // Empties the label and stops its clock; the work is over.
    void finish();

    // For the work's own thread: each report reaches the label on its thread. The work ends
    // before the label goes (a window waits for its work before it is destroyed).
    std::function<void(const rfd::platform::Progress&)> reporter();

    const std::optional<rfd::platform::Progress>& progress() const { return progress_; }

private:
    void redraw();

    std::optional<rfd::platform::Progress> progress_;
    QTimer clock_;
};
