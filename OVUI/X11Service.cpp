/*
 * Keeps the X11 settings and status that callers read and set; ensureRunning() always throws
 * X11ServiceError and shutdown() only marks the status stopped.
 */
#include "OVUI/X11Service.h"

#include "OVL10n/L10n.h"

X11Service::X11Service(QString runtimeDirectory, std::optional<X11ServerInstallation> installation)
    : m_runtimeDirectory(std::move(runtimeDirectory)), m_installation(std::move(installation))
{
}

void X11Service::setPrefersHiDPI(bool value)
{
    m_prefersHiDPI = value;
}

void X11Service::setTranslatesCommandShortcuts(bool value)
{
    m_translatesCommandShortcuts = value;
}

QCoro::Task<QString> X11Service::ensureRunning()
{
    throw X11ServiceError(L("X11 forwarding is not available: no X server is installed."));
    // The co_return makes this a coroutine, so the throw reaches the caller when it awaits the
    // task.
    co_return QString();
}

void X11Service::shutdown()
{
    m_status = Status::stopped;
}
