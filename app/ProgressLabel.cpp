#include "ProgressLabel.h"

ProgressLabel::ProgressLabel(QWidget* parent) : QLabel(parent)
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

void ProgressLabel::finish()
{
    clock_.stop();
    progress_.reset();
    clear();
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
    const QString text = QString::fromStdString(rfd::platform::progressText(now, "\n"));
    if (text != this->text())
        setText(text);
}
