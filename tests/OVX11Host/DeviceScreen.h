#pragma once

// The harness's screen in device pixels, for tests that run Qt at a scale
// factor: where a host's content lies as the desktop's X server has it, and the
// user's pointer put back where it was when a test ends.

#include "OVX11/Host/X11HostWindow.h"
#include "tests/support/DesktopTools.h"
#include "tests/support/EventLoopWait.h"

#include <QRect>
#include <QRegularExpression>
#include <QStringList>

#include <optional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint& point, std::ostream* os)
{
    *os << point.x() << "," << point.y();
}
inline void PrintTo(const QSize& size, std::ostream* os)
{
    *os << size.width() << "x" << size.height();
}
QT_END_NAMESPACE

// A host's content on the harness's screen in device pixels, once the host is
// viewable there.
inline std::optional<QRect> deviceGeometry(const X11HostWindow& host)
{
    static const QRegularExpression field(
        QStringLiteral("Absolute upper-left X:\\s+(-?\\d+).*Absolute upper-left Y:\\s+(-?\\d+).*"
                       "Width:\\s+(\\d+).*Height:\\s+(\\d+)"),
        QRegularExpression::DotMatchesEverythingOption);
    std::optional<QRect> geometry;
    waitUntil(
        [&] {
            const QString info = DesktopTools::run(DesktopTools::environment(), QStringLiteral("xwininfo"),
                                                   {QStringLiteral("-id"), QString::number(host.winId())});
            const auto m = field.match(info);
            if (info.contains(QLatin1String("IsViewable")) && m.hasMatch())
                geometry = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                 m.captured(4).toInt());
            return geometry.has_value();
        },
        20000);
    return geometry;
}

// The harness's pointer goes back where it was when the test ends: the tests
// after this one find it as they would have.
class PointerKept {
public:
    PointerKept()
    {
        static const QRegularExpression at(QStringLiteral("x:(-?\\d+) y:(-?\\d+)"));
        const auto m = at.match(DesktopTools::run(DesktopTools::environment(), QStringLiteral("xdotool"),
                                                  {QStringLiteral("getmouselocation")}));
        if (m.hasMatch())
            m_at = {m.captured(1), m.captured(2)};
    }
    ~PointerKept()
    {
        if (!m_at.isEmpty())
            DesktopTools::xdotool(QStringList{QStringLiteral("mousemove")} + m_at);
    }
    PointerKept(const PointerKept&) = delete;
    PointerKept& operator=(const PointerKept&) = delete;

private:
    QStringList m_at;
};

// Moves the harness's pointer to a device pixel, with more xdotool commands after it.
inline void devicePointerTo(QPoint device, const QStringList& then = {})
{
    DesktopTools::xdotool(
        QStringList{QStringLiteral("mousemove"), QString::number(device.x()), QString::number(device.y())} + then);
}
