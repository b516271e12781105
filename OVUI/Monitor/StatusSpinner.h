#pragma once

#include <QTimer>
#include <QWidget>

// A small indeterminate progress mark: an arc going round while visible. It
// animates only while shown, so a hidden spinner costs nothing.
class StatusSpinner : public QWidget {
    Q_OBJECT
public:
    explicit StatusSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {12, 12}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer m_timer;
    int m_step = 0;
};
