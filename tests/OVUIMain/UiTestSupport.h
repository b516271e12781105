#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QWidget>

#include <functional>

// Waits for a condition while the event loop runs, with a deadline generous
// enough for a loaded machine.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() alone never runs deleteLater() at the outermost level.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

template <typename T>
QList<T*> visibleWindowsOf()
{
    QList<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            found.append(t);
    return found;
}
