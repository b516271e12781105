/*
 * Builds the summary card for an ssh tab in two stages: the constructor reads the Session and
 * Context once and fills title, destination, an optional note and a list of labelled rows. render
 * then reads only those fields. For each line, render builds a plain form and a painted form side
 * by side, and measures the plain form to pad the labels and size the frame. Terminals narrower
 * than minimumFramedColumns get the title and lines unframed. Wider ones get them framed by
 * BannerText::frame.
 */
#include "OVSSH/SessionBanner.h"

#include "OVPlatform/Core/TextTrim.h"

#include "OVSSH/BannerText.h"
#include "OVL10n/L10n.h"

#include <QFileInfo>
#include <QLocale>

#include <pwd.h>
#include <unistd.h>

using BannerText::length;
using BannerText::Line;
using BannerText::paint;

namespace {

// Looks up the real uid in the password database. Falls back to the USER variable when the lookup
// fails or has no name, which gives an empty string if USER is unset.
QString loginName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// A Russian interface uses ru_RU and every other language uses en_US. The time is converted to
// local time first, so the hour shown matches the user's clock.
QString lastVisitText(const QDateTime& when)
{
    // An abbreviated date with a short time, in the language of the interface.
    const bool russian = L10n::shared().language() == AppLanguage::russian;
    const QLocale locale(russian ? QStringLiteral("ru_RU") : QStringLiteral("en_US"));
    const QDateTime local = when.toLocalTime();
    if (russian)
        return locale.toString(local, QStringLiteral("d MMM yyyy 'г.', HH:mm"));
    return locale.toString(local, QStringLiteral("MMM d, yyyy, h:mm AP"));
}

}  // namespace

SessionBanner::SessionBanner(const Session& session, const Context& context)
{
    // Trimmed once because the same host goes into the destination and is compared with the
    // resolved host name below.
    const QString host = TextTrim::spacesAndTabs(session.host);
    QString user;
    // The user comes from the resolved config first, then from the session, then from the local
    // login name.
    if (context.resolved && context.resolved->user)
        user = *context.resolved->user;
    else if (session.user)
        user = *session.user;
    else
        user = loginName();

    title = QStringLiteral("Orvalis ") + context.appVersion;
    destination = user + QLatin1Char('@') + host;

    QStringList notes;
    // The resolved name is noted only when it differs from the typed host, as when the host is an
    // alias.
    if (context.resolved && context.resolved->hostName && *context.resolved->hostName != host)
        notes << *context.resolved->hostName;
    // A port in the resolved config overrides the session's. Port 22 is left out, so a resolved
    // name with port 2222 gives a note like "name, port 2222".
    std::optional<qint64> port = context.resolved && context.resolved->port ? context.resolved->port : session.port;
    if (port && *port != 22)
        notes << L(QStringLiteral("port %@"), *port);
    if (!notes.isEmpty())
        note = notes.join(QStringLiteral(", "));

    // The session's jump host beats the config's ProxyJump. One made only of spaces or tabs trims
    // to empty and counts as none.
    const QString jump = session.jumpHost ? TextTrim::spacesAndTabs(*session.jumpHost) : QString();
    QString route;
    if (!jump.isEmpty())
        route = L(QStringLiteral("through %@"), jump);
    else if (context.resolved && context.resolved->proxyJump)
        route = L(QStringLiteral("through %@"), *context.resolved->proxyJump);
    else
        route = L(QStringLiteral("direct"));
    rows << Row{L(QStringLiteral("Route")), route, Row::Mark::info};

    QString signIn;
    if (session.auth.isPassword()) {
        signIn = L(QStringLiteral("password"));
    } else if (session.auth.isPublicKey()) {
        // Only the file name of the key is shown. With no key path the name is empty.
        signIn = L(QStringLiteral("key %@"), QFileInfo(session.auth.keyPath().value_or(QString())).fileName());
        if (context.keyComment)
            signIn += QStringLiteral(" (") + *context.keyComment + QLatin1Char(')');
    } else {
        signIn = L(QStringLiteral("ssh-agent or default keys"));
    }
    rows << Row{L(QStringLiteral("Sign-in")), signIn, Row::Mark::info};

    // The Connection row appears only for a shared connection, worded by whether an open tab still
    // uses it.
    if (context.isShared)
        rows << Row{L(QStringLiteral("Connection")),
                    context.sharedWithOpenTab ? L(QStringLiteral("shared with a tab that is already open"))
                                              : L(QStringLiteral("left open by a tab that was closed")),
                    Row::Mark::info};
    // Compression is shown only when the resolved config states it explicitly, either way.
    if (context.resolved && context.resolved->compression) {
        const bool on = *context.resolved->compression;
        rows << Row{L(QStringLiteral("Compression")), on ? L(QStringLiteral("on")) : L(QStringLiteral("off")),
                    on ? Row::Mark::on : Row::Mark::off};
    }
    rows << Row{L(QStringLiteral("Files")), L(QStringLiteral("SFTP panel on the left")), Row::Mark::on};
    // x11Ready has three cases: absent shows off, true shows on, and false shows failed.
    if (!context.x11Ready)
        rows << Row{QStringLiteral("X11"), L(QStringLiteral("off")), Row::Mark::off};
    else if (*context.x11Ready)
        rows << Row{QStringLiteral("X11"), L(QStringLiteral("windows open on this Mac")), Row::Mark::on};
    else
        rows << Row{QStringLiteral("X11"), L(QStringLiteral("no X server, windows will not open")), Row::Mark::failed};
    rows << Row{L(QStringLiteral("Monitoring")),
                context.monitoring ? L(QStringLiteral("status bar below")) : L(QStringLiteral("off")),
                context.monitoring ? Row::Mark::on : Row::Mark::off};
    // Last visit appears only for saved sessions; a saved session never connected before reads
    // "first time".
    if (context.isSaved)
        rows << Row{L(QStringLiteral("Last visit")),
                    session.lastConnectedAt ? lastVisitText(*session.lastConnectedAt) : L(QStringLiteral("first time")),
                    Row::Mark::info};
}

QString SessionBanner::render(int columns, bool color) const
{
    QList<Line> content;

    Line header;
    // The plain text is kept next to the painted one because lengths are measured on the plain
    // form only.
    header.plain = QStringLiteral("▸ ") + destination;
    header.painted = paint(QStringLiteral("▸"), "36", color) + QLatin1Char(' ') + paint(destination, "1", color);
    if (note) {
        header.plain += QStringLiteral("  ") + *note;
        header.painted += paint(QStringLiteral("  ") + *note, "2", color);
    }
    // An empty line separates the header from the rows.
    content << header << Line{};

    // Labels are padded to the longest one. With "Route" (5) and "Compression" (11), Route gets 6
    // trailing spaces.
    qsizetype labelWidth = 0;
    for (const Row& row : rows)
        labelWidth = std::max(labelWidth, length(row.label));
    for (const Row& row : rows) {
        const QString padded = row.label + QString(labelWidth - length(row.label), QLatin1Char(' '));
        QString symbol;
        QString paintedSymbol;
        switch (row.mark) {
        case Row::Mark::info:
            break;
        case Row::Mark::on:
            symbol = QStringLiteral("✓ ");
            paintedSymbol = paint(QStringLiteral("✓"), "32", color) + QLatin1Char(' ');
            break;
        case Row::Mark::off:
            symbol = QStringLiteral("– ");
            paintedSymbol = paint(QStringLiteral("–"), "2", color) + QLatin1Char(' ');
            break;
        case Row::Mark::failed:
            symbol = QStringLiteral("✗ ");
            paintedSymbol = paint(QStringLiteral("✗"), "31", color) + QLatin1Char(' ');
            break;
        }
        Line line;
        // Rows marked info carry no symbol, so their value starts right after the label gap.
        line.plain = QStringLiteral("  ") + padded + QStringLiteral("  ") + symbol + row.value;
        line.painted = QStringLiteral("  ") + paint(padded, "2", color) + QStringLiteral("  ") + paintedSymbol
                       + (row.mark == Row::Mark::off ? paint(row.value, "2", color) : row.value);
        content << line;
    }

    QStringList out;
    // Below 56 columns there is no frame: the title and the painted lines are listed one per line.
    if (columns < minimumFramedColumns) {
        out << paint(title, "1", color);
        for (const Line& line : content)
            out << line.painted;
    } else {
        qsizetype longest = 0;
        for (const Line& line : content)
            longest = std::max(longest, length(line.plain));
        const qsizetype titleLength = length(title);
        qsizetype width = std::max(longest, titleLength + 4);
        width = width <= 44 ? 44 : std::min<qsizetype>(width, columns - 6);

        QList<Line> body;
        // Empty lines pad the content above and below inside the frame.
        body << Line{} << content << Line{};
        out << BannerText::frame(body, width, color, title);
    }
    // Joined with CR LF, plus two more CR LF at the end, as the header states.
    return out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n");
}
