#include "ProgressLabel.h"

namespace rfd::app {

ProgressLabel::ProgressLabel(std::string separator, QWidget* parent)
    : QLabel(parent), separator_(std::move(separator))
{
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
    // A new step is shown at once; batches and the time at most four times a second, so that an
    // accessibility client that reads each change of the text is not kept busy by it.
    clock_.setInterval(250);
    connect(&clock_, &QTimer::timeout, this, &ProgressLabel::redraw);
}

void ProgressLabel::setProgress(const rfd::platform::Progress& p)
{
    const bool newStep = !progress_ || progress_->step != p.step;
    progress_ = p;
    if (!clock_.isActive())
        clock_.start();
    if (newStep)
        redraw();
}

void ProgressLabel::finish(const QString& outcome)
{
    clock_.stop();
    progress_.reset();
    say(outcome);
}

std::function<void(const rfd::platform::Progress&)> ProgressLabel::reporter()
{
    return [this](const rfd::platform::Progress& p) {
        QMetaObject::invokeMethod(this, [this, p] { setProgress(p); }, Qt::QueuedConnection);
    };
}

void ProgressLabel::redraw()
{
    if (!progress_)
        return;
    rfd::platform::Progress now = *progress_;
    now.elapsed = std::chrono::steady_clock::now() - now.started;
    say(QString::fromStdString(rfd::platform::progressText(now, separator_)));
}

void ProgressLabel::say(const QString& text)
{
    if (text == this->text())
        return;
    // Named first: the label then tells the accessibility layer of the change once.
    setAccessibleName(text);
    setText(text);
}

} // namespace rfd::app
