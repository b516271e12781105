#pragma once

#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QWidget>

#include <functional>

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return waitUntil(condition, timeoutMs);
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
