#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>

// Continues a suspended coroutine on the thread of `context` (the thread that
// awaited), never on the reader thread that settled it. `context` is a throwaway
// object made by the awaiter for this one resumption; it is deleted afterwards.
inline void resumeOnAwaitingThread(QObject* context, std::coroutine_handle<> waiter)
{
    if (!waiter)
        return;
    QMetaObject::invokeMethod(
        context,
        [context, waiter] {
            context->deleteLater();
            waiter.resume();
        },
        Qt::QueuedConnection);
}
