/*
 * Formats, searches and parses saved sessions. displayName falls back on target, which joins user,
 * host and port in that order. matches trims the query once and tests five text fields.
 * parseQuickConnect cuts one line of text into scheme, user, host and port in that order, refusing
 * the input at the first part that fails. A session it accepts gets a fresh id, the system auth
 * method and the current time.
 */
#include "OVModels/Session.h"
#include "OVPlatform/Core/DecimalText.h"
#include "OVPlatform/Core/TextTrim.h"

QString Session::displayName() const
{
    const QString trimmed = TextTrim::separatorsAndTabs(name);
    return trimmed.isEmpty() ? target() : trimmed;
}

QString Session::target() const
{
    QString result;
    if (user && !user->isEmpty())
        result += *user + u'@';
    // Brackets appear only when a port follows: host "fe80::1" with port 22 gives "[fe80::1]:22",
    // and without a port it stays "fe80::1".
    if (host.contains(u':') && port)
        result += u'[' + host + u']';
    else
        result += host;
    if (port)
        result += u':' + QString::number(*port);
    return result;
}

bool Session::matches(const QString& query) const
{
    const QString needle = TextTrim::separatorsAndTabs(query);
    if (needle.isEmpty())
        return true;
    // An absent user or jump host becomes an empty string, which never contains the non-empty
    // needle.
    const QString fields[] = {name, host, user.value_or(QString()), notes, jumpHost.value_or(QString())};
    for (const QString& field : fields) {
        if (field.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

std::optional<Session> Session::parseQuickConnect(const QString& input)
{
    QString text = TextTrim::whiteSpaceAndLineBreaks(input);
    if (text.startsWith(QStringLiteral("ssh://"), Qt::CaseInsensitive))
        text.remove(0, 6);
    if (text.endsWith(u'/'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        if (c.isSpace())
            return std::nullopt;
    }

    std::optional<QString> user;
    QString address = text;
    // The last "@" splits, so "a@b@host" gives user "a@b" and host "host". An empty user ("@host")
    // is refused. "user@" leaves an empty host, which is refused further down.
    const qsizetype at = text.lastIndexOf(u'@');
    if (at >= 0) {
        if (at == 0)
            return std::nullopt;
        user = text.left(at);
        address = text.mid(at + 1);
    }

    QString host;
    std::optional<QString> portText;
    // Bracketed form: the host is the text inside the brackets, and anything after "]" must be
    // ":port", so "[::1]x" is refused.
    if (address.startsWith(u'[')) {
        const qsizetype close = address.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = address.mid(1, close - 1);
        const QStringView rest = QStringView(address).mid(close + 1);
        if (!rest.isEmpty()) {
            if (rest[0] != u':')
                return std::nullopt;
            portText = rest.mid(1).toString();
        }
    } else if (address.count(u':') == 1) {
        const qsizetype colon = address.indexOf(u':');
        host = address.left(colon);
        portText = address.mid(colon + 1);
    } else {
        // No colon, or a bare IPv6 address: all host, no port.
        host = address;
    }

    std::optional<qint64> port;
    if (portText) {
        // "host:" names a port but gives none, so it is refused rather than treated as no port.
        if (portText->isEmpty())
            return std::nullopt;
        port = DecimalText::parse<qint64>(*portText);
        if (!port)
            return std::nullopt;
    }
    // A leading "-" would turn the host into an ssh option.
    if (host.isEmpty() || host.startsWith(u'-'))
        return std::nullopt;
    // Port 0 and values above 65535 are refused.
    if (port && (*port < 1 || *port > 65535))
        return std::nullopt;

    Session session;
    // The name stays empty, so displayName shows the target.
    session.id = QUuid::createUuid();
    session.host = host;
    session.port = port;
    session.user = user;
    session.auth = AuthMethod::system();
    session.createdAt = QDateTime::currentDateTimeUtc();
    return session;
}
