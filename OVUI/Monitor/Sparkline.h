#pragma once

#include <QList>
#include <QPolygonF>
#include <QSizeF>
#include <QWidget>

// A small line chart of fractions (0...1), oldest first, with the newest value on
// the right edge; `capacity` values span the whole width, so a short history
// starts part-way along.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(int capacity, QWidget* parent = nullptr);

    const QList<double>& values() const { return m_values; }
    void setValues(const QList<double>& values);
    int capacity() const { return m_capacity; }

    // The line's points in a drawing area of `size`; empty when there is no line
    // to draw (fewer than two values, or a capacity below two). Values below 0 and
    // values that are not numbers count as 0, values above 1 as 1, so a host that
    // sends nonsense never draws outside the area.
    static QPolygonF points(const QList<double>& values, int capacity, const QSizeF& size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_values;
    int m_capacity;
};
