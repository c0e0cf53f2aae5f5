#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace rfd::app {

// Busy indicator: a ring of blocks whose highlight turns while the widget is visible.
class TAdvWiiProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor blockColor READ blockColor WRITE setBlockColor)
    Q_PROPERTY(QColor activeBorderColor READ activeBorderColor WRITE setActiveBorderColor)
    Q_PROPERTY(int padding READ padding WRITE setPadding)

public:
    static constexpr int kBlockCount = 8;

    explicit TAdvWiiProgressBar(QWidget* parent = nullptr);

    QColor blockColor() const { return blockColor_; }
    void setBlockColor(const QColor& color);

    // Qt::transparent draws the active block without a border.
    QColor activeBorderColor() const { return activeBorderColor_; }
    void setActiveBorderColor(const QColor& color);

    int padding() const { return padding_; }
    void setPadding(int padding);

    // Index of the highlighted block; it advances only while the indicator is shown.
    int position() const { return position_; }
    bool isAnimating() const { return timer_.isActive(); }

    QSize sizeHint() const override { return {49, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void step();

    QColor blockColor_{213, 106, 0};
    QColor activeBorderColor_{Qt::transparent};
    int padding_ = 4;
    int position_ = 0;
    QTimer timer_;
};

} // namespace rfd::app
