#include "OVUI/Model/AppModel.h"
#include "OVPlatform/Core/DecimalText.h"

#include <QDir>
#include <QFile>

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

// The process id in "askpass-<pid>.sock": plain ASCII digits only (no sign, no
// spaces), a value from 1 up to the largest pid_t. 0 and negative numbers would
// make kill() probe whole process groups, so they never get that far.
std::optional<pid_t> socketProcessID(const QString& name)
{
    static const QString prefix = QStringLiteral("askpass-");
    static const QString suffix = QStringLiteral(".sock");
    if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const QString middle = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::optional<std::uint32_t> value = DecimalText::parse<std::uint32_t>(middle);
    if (!value || *value == 0 || *value > std::uint32_t(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return pid_t(*value);
}

}  // namespace

void AppModel::removeStaleAskpassSockets(const QString& directory)
{
    const QDir dir(directory);
    if (!dir.exists())
        return;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    const pid_t own = ::getpid();
    for (const QString& name : names) {
        const std::optional<pid_t> pid = socketProcessID(name);
        if (!pid || *pid == own)
            continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH)
            continue;  // alive, or someone else's: not ours to judge
        QFile::remove(dir.filePath(name));
    }
}
