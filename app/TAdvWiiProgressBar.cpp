#include "TAdvWiiProgressBar.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace rfd::app {

namespace {

constexpr int kStepMs = 90;

// What a screen reader is told of it: a progress bar with no value of its own (the work's share
// is in the text beside it), busy while it is shown.
class IndicatorAccessible : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = widget()->isVisible();
        return s;
    }
};

QAccessibleInterface* indicatorAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(TAdvWiiProgressBar::staticMetaObject.className()) && object && object->isWidgetType())
        return new IndicatorAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

TAdvWiiProgressBar::TAdvWiiProgressBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // It has no text of its own; a screen reader that comes upon it says this.
    setAccessibleName(QStringLiteral("Trabalhando"));
    static const bool described = [] {
        QAccessible::installFactory(indicatorAccessible);
        return true;
    }();
    (void)described;
    timer_.setInterval(kStepMs);
    connect(&timer_, &QTimer::timeout, this, &TAdvWiiProgressBar::step);
}

void TAdvWiiProgressBar::setBlockColor(const QColor& color)
{
    blockColor_ = color;
    update();
}

void TAdvWiiProgressBar::setActiveBorderColor(const QColor& color)
{
    activeBorderColor_ = color;
    update();
}

void TAdvWiiProgressBar::setPadding(int padding)
{
    padding_ = std::max(0, padding);
    update();
}

void TAdvWiiProgressBar::step()
{
    position_ = (position_ + 1) % kBlockCount;
    update();
}

void TAdvWiiProgressBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    timer_.start();
}

void TAdvWiiProgressBar::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

void TAdvWiiProgressBar::paintEvent(QPaintEvent*)
{
    const QRectF area = QRectF(rect()).adjusted(padding_, padding_, -padding_, -padding_);
    const qreal side = std::min(area.width(), area.height());
    if (side <= 0)
        return;

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(area.center());

    // Blocks sit on a ring, long side along the radius, like the spokes of a wheel.
    const qreal outer = side / 2;
    const qreal blockLength = outer * 0.48;
    const qreal blockWidth = std::max<qreal>(2.0, outer * 0.36);
    const QRectF block(outer - blockLength, -blockWidth / 2, blockLength, blockWidth);
    const qreal radius = blockWidth / 3;

    for (int i = 0; i < kBlockCount; ++i) {
        // The active block is solid; those it has just left fade behind it.
        const int behind = (position_ - i + kBlockCount) % kBlockCount;
        QColor color = blockColor_;
        color.setAlphaF(behind == 0 ? 1.0 : std::max(0.18, 0.75 - 0.15 * behind));

        p.save();
        p.rotate(360.0 * i / kBlockCount - 90.0);
        QPainterPath path;
        path.addRoundedRect(block, radius, radius);
        p.fillPath(path, color);
        if (behind == 0 && activeBorderColor_.alpha() > 0) {
            p.setPen(QPen(activeBorderColor_, 1));
            p.drawPath(path);
        }
        p.restore();
    }
}

} // namespace rfd::app
