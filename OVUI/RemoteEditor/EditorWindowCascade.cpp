/*
 * Keeps a process-wide list of editor windows in the order they were noted and computes where the
 * next one goes. QPointer entries turn null when their window is deleted, so lookups skip them and
 * each noting prunes them.
 */
#include "OVUI/RemoteEditor/EditorWindowCascade.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {

QList<QPointer<QWidget>>& opened()
{
    static QList<QPointer<QWidget>> windows;
    return windows;
}

}  // namespace

namespace EditorWindowCascade {

void noteOpened(QWidget* window)
{
    QList<QPointer<QWidget>>& windows = opened();
    // Pruned here, so the list only grows with windows that still exist.
    windows.removeIf([](const QPointer<QWidget>& w) { return w.isNull(); });
    windows.append(window);
}

QWidget* lastOpenOther(const QWidget* besides)
{
    const QList<QPointer<QWidget>>& windows = opened();
    // Searched newest first, skipping hidden windows and `besides`.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWidget* window = it->data();
        if (window && window != besides && window->isVisible())
            return window;
    }
    return nullptr;
}

QPoint cascadedFrom(const QRect& last, const QSize& frameSize, const QRect& available, int step)
{
    // With last at (100,100) and a step of 24 the corner is (124,124); an axis that would run past
    // the area's far edge restarts at its near edge.
    QPoint at = last.topLeft() + QPoint(step, step);
    if (at.x() + frameSize.width() > available.x() + available.width())
        at.setX(available.x());
    if (at.y() + frameSize.height() > available.y() + available.height())
        at.setY(available.y());
    // A last window dragged partly off the area puts the next one back inside.
    at.setX(std::max(at.x(), available.x()));
    at.setY(std::max(at.y(), available.y()));
    return at;
}

int stepFor(int titleBarHeight)
{
    constexpr int withoutFrame = 24;
    constexpr int smallest = 16;
    // A bar of 30 gives 30 and one of 10 gives 16; no bar (0 or less) gives 24.
    return titleBarHeight > 0 ? std::max(titleBarHeight, smallest) : withoutFrame;
}

}  // namespace EditorWindowCascade
