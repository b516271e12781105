#pragma once

// An xterm asked for more columns than the screen holds, the way a user starts
// one (xterm -geometry 300x20): its shell prints its terminal's size (stty size)
// whenever it changes, keeps it in a file for the test, and on the test's word
// has xterm ask for a new size itself (CSI 8 t, a ConfigureRequest). What X and
// the program in the window make of a window larger than the screen.

#include "OVX11/Host/X11HostWindow.h"
#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/DesktopTools.h"

#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

class WideXterm {
public:
    WideXterm(HostedDisplay& display, int columns, int rows) : m_display(display)
    {
        const QString script = QStringLiteral(
                                   "cd '%1' || exit 1; last=; while :; do s=$(stty size); "
                                   "if [ \"$s\" != \"$last\" ]; then printf 'stty size: %s\\n' \"$s\"; last=$s; "
                                   "echo \"$s\" > size.new && mv size.new size; fi; "
                                   "if [ -e grow ]; then printf '\\033[8;%s;%st' $(cat growto); rm grow; fi; "
                                   "sleep 0.05; done")
                                   .arg(m_dir.path());
        display.startClient(QStringLiteral("xterm"),
                            {QStringLiteral("-xrm"), QStringLiteral("XTerm*allowWindowOps: true"),
                             QStringLiteral("-geometry"), QStringLiteral("%1x%2").arg(columns).arg(rows),
                             QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        m_window = display.waitForWindow(QStringLiteral("XTerm"));
    }

    const std::shared_ptr<X11Window>& window() const { return m_window; }
    X11HostWindow* host() const { return m_window ? m_display.host->hostWindow(m_window->id) : nullptr; }

    // The terminal's size as the program in it has it: columns by rows.
    std::optional<QSize> ttySize() const
    {
        QFile file(m_dir.filePath(QStringLiteral("size")));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QList<QByteArray> fields = file.readAll().simplified().split(' ');
        if (fields.size() != 2)
            return std::nullopt;
        return QSize(fields.at(1).toInt(), fields.at(0).toInt());
    }

    // The window's size as X has it, read by an X client of the display.
    std::optional<QSize> xSize() const
    {
        static const QRegularExpression field(QStringLiteral("Width:\\s+(\\d+).*Height:\\s+(\\d+)"),
                                              QRegularExpression::DotMatchesEverythingOption);
        const auto m = field.match(DesktopTools::run(m_display.environment(), QStringLiteral("xwininfo"),
                                                     {QStringLiteral("-id"), hexID(m_window->id)}));
        if (!m.hasMatch())
            return std::nullopt;
        return QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }

    // Has xterm ask X for this many cells itself.
    void askFor(int columns, int rows) const
    {
        QFile to(m_dir.filePath(QStringLiteral("growto")));
        if (to.open(QIODevice::WriteOnly))
            to.write(QByteArray::number(rows) + ' ' + QByteArray::number(columns));
        to.close();
        QFile(m_dir.filePath(QStringLiteral("grow"))).open(QIODevice::WriteOnly);
    }

private:
    HostedDisplay& m_display;
    QTemporaryDir m_dir;
    std::shared_ptr<X11Window> m_window;
};

// What the user sees of an xterm asked for `columns` by `rows` cells, more
// columns than the screen holds: its host as wide as the screen allows, X told
// that width, the program in it that many columns; and the same after xterm
// asks for yet more columns (and more rows, which fit) itself.
// With `shot`, a picture of the fitted window with its frame is saved there.
inline void expectFittedXterm(HostedDisplay& display, int columns, int rows, const QString& shot = {})
{
    WideXterm xterm(display, columns, rows);
    ASSERT_TRUE(xterm.window() && xterm.host()) << "no xterm shown";
    const X11SizeHints& hints = xterm.window()->properties.sizeHints;
    ASSERT_TRUE(hints.baseSize && hints.increment) << "xterm gave no cell size";
    const int base = hints.baseSize->width;
    const int cell = hints.increment->width;
    const double s = display.scale;
    ASSERT_GT(base + columns * cell, X11HostWindow::availableSize().width() * s) << "the window fits the screen";

    // The host with its frame lies within the screen's available area, X has
    // the host's width, and the program as many columns as that holds.
    std::optional<QSize> x;
    std::optional<QSize> tty;
    QRect host;
    QRect frame;
    const QRect area = xterm.host()->screen()->availableGeometry();
    const auto fitted = [&](int wantedRows) {
        return waitUntil(
            [&] {
                x = xterm.xSize();
                tty = xterm.ttySize();
                host = xterm.host()->geometry();
                frame = xterm.host()->frameGeometry();
                return x && tty && tty->height() == wantedRows && frame != host && frame.left() >= area.left()
                       && frame.right() <= area.right() && std::abs(x->width() - host.width() * s) < s
                       && tty->width() == (x->width() - base) / cell;
            },
            20000);
    };
    const auto told = [&] {
        return ::testing::Message() << "X " << (x ? x->width() : -1) << "x" << (x ? x->height() : -1) << ", host "
                                    << host.width() << "x" << host.height() << " points at " << s
                                    << " pixels a point, its frame from " << frame.left() << " to " << frame.right()
                                    << " on an area from " << area.left() << " to " << area.right() << ", stty "
                                    << (tty ? tty->width() : -1) << "x" << (tty ? tty->height() : -1);
    };
    EXPECT_TRUE(fitted(rows)) << told();
    EXPECT_LT(tty ? tty->width() : columns, columns) << told();
    const int fittedColumns = tty ? tty->width() : 0;
    if (!shot.isEmpty()) {
        // Once the window's last drawing has been shown for a moment.
        const X11SurfaceView* surface = xterm.host()->surface();
        waitUntil(
            [&] {
                return xterm.window()->pendingDamage.isEmpty() && X11WindowHost::runningCopyTasks() == 0
                       && X11SurfaceView::Clock::now() - surface->lastPaint() > std::chrono::milliseconds(500);
            },
            10000);
        const QRect frame = xterm.host()->frameGeometry();
        xterm.host()->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(shot);
    }

    // The client asks for more itself: it is told the host's width again.
    xterm.askFor(columns + 20, rows + 10);
    EXPECT_TRUE(fitted(rows + 10)) << told();
    EXPECT_EQ(tty ? tty->width() : 0, fittedColumns) << told();
}
