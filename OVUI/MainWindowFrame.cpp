#include "OVUI/MainWindowFrame.h"

#include "OVPlatform/Core/UserDefaults.h"

#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Whole numbers in a range a screen can have; anything else makes the record invalid.
std::optional<int> coordinate(const QJsonObject& object, const char* key, int low, int high)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= low && number <= high) || std::floor(number) != number)
        return std::nullopt;
    return int(number);
}

}  // namespace

std::optional<MainWindowFrame> MainWindowFrame::read(const UserDefaults& defaults)
{
    const QJsonValue stored = defaults.value(QLatin1String(defaultsKey));
    if (!stored.isObject())
        return std::nullopt;
    const QJsonObject object = stored.toObject();
    constexpr int far = 1 << 20;
    const std::optional<int> x = coordinate(object, "x", -far, far);
    const std::optional<int> y = coordinate(object, "y", -far, far);
    const std::optional<int> width = coordinate(object, "width", 1, far);
    const std::optional<int> height = coordinate(object, "height", 1, far);
    const std::optional<int> sidebar = coordinate(object, "sidebarWidth", 0, far);
    const QJsonValue maximized = object.value(QLatin1String("maximized"));
    const QJsonValue sidebarVisible = object.value(QLatin1String("sidebarVisible"));
    if (!x || !y || !width || !height || !sidebar || !maximized.isBool() || !sidebarVisible.isBool())
        return std::nullopt;
    // Absent from records of older runs: no margins, as those placed it.
    QMargins margins;
    const char* const sides[] = {"frameLeft", "frameTop", "frameRight", "frameBottom"};
    int side[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (!object.contains(QLatin1String(sides[i])))
            continue;
        const std::optional<int> value = coordinate(object, sides[i], 0, maximumFrameMargin);
        if (!value)
            return std::nullopt;
        side[i] = *value;
    }
    margins = QMargins(side[0], side[1], side[2], side[3]);
    MainWindowFrame frame;
    frame.frameMargins = margins;
    frame.position = QPoint(*x, *y);
    frame.size = QSize(*width, *height);
    frame.maximized = maximized.toBool();
    frame.sidebarWidth = std::clamp(*sidebar, minimumSidebarWidth, maximumSidebarWidth);
    frame.sidebarVisible = sidebarVisible.toBool();
    return frame;
}

void MainWindowFrame::write(UserDefaults& defaults) const
{
    const QJsonObject object{
        {QStringLiteral("x"), position.x()},
        {QStringLiteral("y"), position.y()},
        {QStringLiteral("width"), size.width()},
        {QStringLiteral("height"), size.height()},
        {QStringLiteral("maximized"), maximized},
        {QStringLiteral("sidebarWidth"), sidebarWidth},
        {QStringLiteral("sidebarVisible"), sidebarVisible},
        {QStringLiteral("frameLeft"), frameMargins.left()},
        {QStringLiteral("frameTop"), frameMargins.top()},
        {QStringLiteral("frameRight"), frameMargins.right()},
        {QStringLiteral("frameBottom"), frameMargins.bottom()},
    };
    if (defaults.value(QLatin1String(defaultsKey)) != QJsonValue(object))
        defaults.setValue(QLatin1String(defaultsKey), object);
}

MainWindowFrame MainWindowFrame::fittedTo(const QList<QRect>& screens, const QSize& minimumSize) const
{
    MainWindowFrame fitted = *this;
    fitted.size = size.expandedTo(minimumSize);
    if (screens.isEmpty())
        return fitted;
    const QSize around(frameMargins.left() + frameMargins.right(), frameMargins.top() + frameMargins.bottom());
    // The screen that holds most of the window, else the one nearest to it.
    const QRect wanted(position, fitted.size + around);
    const QRect* best = &screens.first();
    qint64 bestArea = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(wanted);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        const QPoint d = screen.center() - wanted.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (area > bestArea || (area == bestArea && distance < bestDistance)) {
            best = &screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    fitted.size = fitted.size.boundedTo(best->size() - around).expandedTo(minimumSize);
    const QSize whole = fitted.size + around;
    // The top last: a frame taller than the screen keeps its title bar on it.
    const int x = std::clamp(position.x(), best->left(), std::max(best->left(), best->right() + 1 - whole.width()));
    const int y = std::clamp(position.y(), best->top(), std::max(best->top(), best->bottom() + 1 - whole.height()));
    fitted.position = QPoint(x, y);
    return fitted;
}

QRect MainWindowFrame::clientGeometry() const
{
    return QRect(position + QPoint(frameMargins.left(), frameMargins.top()), size);
}
