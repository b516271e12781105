#pragma once

#include <QColor>
#include <QWidget>

// A thin capsule filled to a share of its width.
class UsageBar : public QWidget {
    Q_OBJECT
public:
    UsageBar(double share, QColor tint, QWidget* parent = nullptr);

    double share() const { return m_share; }
    const QColor& tint() const { return m_tint; }
    void set(double share, const QColor& tint);
    // The share that is drawn: below 0 is empty, 1 or more is full, and a share
    // that is not a number is drawn full, so a broken figure never looks harmless.
    static double clamped(double share);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_share;
    QColor m_tint;
};
