/*
 * Stores and restores the main window's frame as one JSON object in the user defaults, and fits a
 * stored frame onto the current screens. `read` checks each field on its own through `coordinate`,
 * so a bad field leaves the struct's default there while the others are kept. `write` emits only
 * the optional fields that are set and skips the store when nothing changed. `fittedTo` picks a
 * screen, shrinks the size to it and clamps the corner so the whole frame lies on it.
 * `clientGeometry` then offsets that corner by the margins.
 */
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
    // JSON numbers arrive as doubles; a string, bool or null here rejects the field.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The negated range test also fails for NaN, and the floor test rejects fractions, so 12.5 is
    // refused while 12.0 becomes 12.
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
    // far is 1048576; it bounds coordinates and sizes well inside int, so the conversion in
    // `coordinate` cannot overflow.
    constexpr int far = 1 << 20;
    MainWindowFrame frame;
    const std::optional<int> x = coordinate(object, "x", -far, far);
    const std::optional<int> y = coordinate(object, "y", -far, far);
    // A position needs both x and y; one alone leaves it empty.
    if (x && y)
        frame.position = QPoint(*x, *y);
    // Width and height start at 1, so a stored zero size is treated as missing and `fittedTo`
    // later takes the default.
    const std::optional<int> width = coordinate(object, "width", 1, far);
    const std::optional<int> height = coordinate(object, "height", 1, far);
    if (width && height)
        frame.size = QSize(*width, *height);
    // The four together or none: one side alone would put the window off by the
    // others. Absent from records of older runs, which placed it without them.
    const std::optional<int> left = coordinate(object, "frameLeft", 0, maximumFrameMargin);
    const std::optional<int> top = coordinate(object, "frameTop", 0, maximumFrameMargin);
    const std::optional<int> right = coordinate(object, "frameRight", 0, maximumFrameMargin);
    const std::optional<int> bottom = coordinate(object, "frameBottom", 0, maximumFrameMargin);
    if (left && top && right && bottom)
        frame.frameMargins = QMargins(*left, *top, *right, *bottom);
    if (const QJsonValue maximized = object.value(QLatin1String("maximized")); maximized.isBool())
        frame.maximized = maximized.toBool();
    // Any whole width from 0 to far is accepted and then clamped, so a stored 100 becomes 220 and
    // 900 becomes 600.
    if (const std::optional<int> sidebar = coordinate(object, "sidebarWidth", 0, far))
        frame.sidebarWidth = std::clamp(*sidebar, minimumSidebarWidth, maximumSidebarWidth);
    if (const QJsonValue visible = object.value(QLatin1String("sidebarVisible")); visible.isBool())
        frame.sidebarVisible = visible.toBool();
    return frame;
}

void MainWindowFrame::write(UserDefaults& defaults) const
{
    // These three are always written; the optional ones follow only when set.
    QJsonObject object{
        {QStringLiteral("maximized"), maximized},
        {QStringLiteral("sidebarWidth"), sidebarWidth},
        {QStringLiteral("sidebarVisible"), sidebarVisible},
    };
    if (position) {
        object.insert(QStringLiteral("x"), position->x());
        object.insert(QStringLiteral("y"), position->y());
    }
    if (size) {
        object.insert(QStringLiteral("width"), size->width());
        object.insert(QStringLiteral("height"), size->height());
    }
    if (frameMargins) {
        object.insert(QStringLiteral("frameLeft"), frameMargins->left());
        object.insert(QStringLiteral("frameTop"), frameMargins->top());
        object.insert(QStringLiteral("frameRight"), frameMargins->right());
        object.insert(QStringLiteral("frameBottom"), frameMargins->bottom());
    }
    // Comparing with what is stored first avoids rewriting the defaults when nothing changed.
    if (defaults.value(QLatin1String(defaultsKey)) != QJsonValue(object))
        defaults.setValue(QLatin1String(defaultsKey), object);
}

std::optional<QMargins> MainWindowFrame::marginsBetween(const QRect& frame, const QRect& client)
{
    // QRect's right and bottom are inclusive, so right and bottom margins subtract the client edge
    // from the frame edge: a frame of 1000x800 at (0,0) with a client of 990x765 at (5,30) gives
    // 5, 30, 5, 5.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // One negative side (the client sticking out of a guessed frame) or one above 1000 discards
    // all four.
    for (const int side : {margins.left(), margins.top(), margins.right(), margins.bottom()})
        if (side < 0 || side > maximumFrameMargin)
            return std::nullopt;
    return margins;
}

MainWindowFrame MainWindowFrame::fittedTo(const QList<QRect>& screens, const QSize& minimumSize,
                                          const QSize& defaultSize) const
{
    MainWindowFrame fitted = *this;
    // A missing size takes the default, then grows to the minimum.
    fitted.size = size.value_or(defaultSize).expandedTo(minimumSize);
    if (screens.isEmpty())
        return fitted;
    // Without stored margins the frame is taken to be the client area itself.
    const QMargins margins = frameMargins.value_or(QMargins());
    const QSize around(margins.left() + margins.right(), margins.top() + margins.bottom());
    // The screen that holds most of the window, else the one nearest to it.
    const QRect* best = &screens.first();
    if (position) {
        const QRect wanted(*position, *fitted.size + around);
        // Starting at -1 lets the first screen win even with no overlap; ties in area, such as
        // zero for every screen, go to the smallest squared distance between centres.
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
    }
    // The minimum wins over the screen, so a screen smaller than the minimum still gets the
    // minimum size.
    fitted.size = fitted.size->boundedTo(best->size() - around).expandedTo(minimumSize);
    if (!position)
        return fitted;
    const QSize whole = *fitted.size + around;
    // The top last: a frame taller than the screen keeps its title bar on it.
    const int x = std::clamp(position->x(), best->left(), std::max(best->left(), best->right() + 1 - whole.width()));
    // The same clamp pins an overtall frame to the screen's top.
    const int y = std::clamp(position->y(), best->top(), std::max(best->top(), best->bottom() + 1 - whole.height()));
    fitted.position = QPoint(x, y);
    return fitted;
}

QRect MainWindowFrame::clientGeometry() const
{
    const QMargins margins = frameMargins.value_or(QMargins());
    return QRect(position.value_or(QPoint()) + QPoint(margins.left(), margins.top()), size.value_or(QSize()));
}
