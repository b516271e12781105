#include "OVUI/Model/AppModel.h"
#include "OVPlatform/Core/DecimalText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/types.h>
#include <unistd.h>

QList<Session> AppModel::recentSessions() const
{
    QList<Session> connected;
    for (const Session& session : m_library.sessions) {
        if (session.lastConnectedAt)
            connected.append(session);
    }
    std::stable_sort(connected.begin(), connected.end(),
                     [](const Session& a, const Session& b) { return *a.lastConnectedAt > *b.lastConnectedAt; });
    if (connected.size() > 6)
        connected.resize(6);
    return connected;
}

QString AppModel::appVersion()
{
    return QStringLiteral(ORV_VERSION);
}

namespace {

// A process id as a runtime file's name writes it: plain ASCII digits only (no
// sign, no spaces), a value from 1 up to the largest pid_t. 0 and negative numbers
// would make kill() probe whole process groups, so they never get that far.
std::optional<pid_t> processID(const QString& digits)
{
    const std::optional<std::uint32_t> value = DecimalText::parse<std::uint32_t>(digits);
    if (!value || *value == 0 || *value > std::uint32_t(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return pid_t(*value);
}

// The process that wrote a runtime file of ours: "askpass-<pid>.sock", the
// askpass socket, or "banner-<pid>-<8 hex digits>.txt", a banner ssh prints.
std::optional<pid_t> runtimeFileOwner(const QString& name)
{
    static const QRegularExpression socket(QStringLiteral("^askpass-([^.]+)\\.sock$"));
    static const QRegularExpression banner(QStringLiteral("^banner-([^-]+)-[0-9a-f]{8}\\.txt$"));
    for (const QRegularExpression* pattern : {&socket, &banner}) {
        const QRegularExpressionMatch match = pattern->match(name);
        if (match.hasMatch())
            return processID(match.captured(1));
    }
    return std::nullopt;
}

}  // namespace

void AppModel::removeStaleRuntimeFiles(const QString& directory)
{
    const QDir dir(directory);
    if (!dir.exists())
        return;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    const pid_t own = ::getpid();
    for (const QString& name : names) {
        const std::optional<pid_t> pid = runtimeFileOwner(name);
        if (!pid || *pid == own)
            continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH)
            continue;  // alive, or someone else's: not ours to judge
        QFile::remove(dir.filePath(name));
    }
}
