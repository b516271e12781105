/*
 * Adds timed settling and screen grabs on top of the shared wait helper. screenOver settles on its
 * own, so callers need not settle again before they grab.
 */
#include "tests/screenshots/ShotEventLoop.h"

#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QWidget>

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntil(condition, timeoutMs);
}

void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Sent on every pass, so objects whose deleteLater() fell due are deleted while this loop
        // spins.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QImage screenOver(const QWidget& window)
{
    settle(400);
    const QRect frame = window.frameGeometry();
    return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}
