#pragma once

// xev on a hosted display, its log read as the X client saw the user's buttons
// and keys.

#include "tests/OVX11Host/HostedDisplay.h"
#include "tests/support/EventLoopWait.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <ostream>

// xev's log as "press 1 at 150,120", "release 4 at ...", "key a", "key A".
class Xev {
public:
    // xev's window at `geometry` (X's WIDTHxHEIGHT+X+Y).
    explicit Xev(HostedDisplay& display, const QString& geometry = QStringLiteral("300x240+100+80"))
    {
        m_process = display.startClient(QStringLiteral("stdbuf"),
                                        {QStringLiteral("-oL"), QStringLiteral("xev"), QStringLiteral("-geometry"),
                                         geometry, QStringLiteral("-event"), QStringLiteral("mouse"),
                                         QStringLiteral("-event"), QStringLiteral("keyboard"), QStringLiteral("-event"),
                                         QStringLiteral("structure")});
        static const QRegularExpression outer(QStringLiteral("Outer window is 0x([0-9a-f]+)"));
        waitUntil([&] { return outer.match(QString::fromLatin1(read())).hasMatch(); }, 20000);
        window = outer.match(QString::fromLatin1(m_output)).captured(1).toUInt(nullptr, 16);
    }

    const QByteArray& read()
    {
        m_output += m_process->readAllStandardOutput();
        return m_output;
    }

    // Whether the pointer entering and leaving the window is logged too, as
    // "enter at 0,5" and "leave at 300,100".
    enum class Crossings { skipped, logged };

    // Button and key events since the last expect(), and crossings when asked.
    QStringList events(Crossings crossings = Crossings::skipped)
    {
        static const QRegularExpression event(
            QStringLiteral("(ButtonPress|ButtonRelease|KeyPress|EnterNotify|LeaveNotify) event,.*?\\((-?\\d+),(-?\\d+)"
                           "\\),.*?(?:button (\\d+)|keysym 0x[0-9a-f]+, (\\w+)\\)|mode \\w+)"),
            QRegularExpression::DotMatchesEverythingOption);
        QStringList seen;
        auto it = event.globalMatch(QString::fromLatin1(read().mid(m_taken)));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const QString kind = m.captured(1);
            const QString at = m.captured(2) + QLatin1Char(',') + m.captured(3);
            if (kind == QLatin1String("KeyPress"))
                seen.append(QStringLiteral("key ") + m.captured(5));
            else if (kind == QLatin1String("EnterNotify") || kind == QLatin1String("LeaveNotify")) {
                if (crossings == Crossings::logged)
                    seen.append((kind == QLatin1String("EnterNotify") ? QStringLiteral("enter at ")
                                                                      : QStringLiteral("leave at "))
                                + at);
            } else
                seen.append(
                    QStringLiteral("%1 %2 at %3")
                        .arg(kind == QLatin1String("ButtonPress") ? QStringLiteral("press") : QStringLiteral("release"),
                             m.captured(4), at));
        }
        return seen;
    }

    // Waits for exactly `expected` and starts the next look after it.
    QStringList expect(const QStringList& expected, Crossings crossings = Crossings::skipped)
    {
        waitUntil([&] { return events(crossings).size() >= expected.size(); }, 10000);
        const QStringList seen = events(crossings);
        m_taken = m_output.size();
        return seen;
    }

    uint32_t window = 0;

private:
    QProcess* m_process = nullptr;
    QByteArray m_output;
    qsizetype m_taken = 0;
};

inline QStringList clicks(int button, QPoint at, int count = 1)
{
    QStringList list;
    for (int i = 0; i < count; ++i) {
        list << QStringLiteral("press %1 at %2,%3").arg(button).arg(at.x()).arg(at.y());
        list << QStringLiteral("release %1 at %2,%3").arg(button).arg(at.x()).arg(at.y());
    }
    return list;
}

QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << list.join(QStringLiteral(" | ")).toStdString();
}
QT_END_NAMESPACE
