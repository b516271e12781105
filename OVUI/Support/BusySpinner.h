#pragma once

#include <QTimer>
#include <QWidget>

// The one small indeterminate spinner of the interface (file panel, search, status
// bar): an arc that turns only while the widget is shown, so a hidden one costs nothing.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
