#pragma once

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Server/X11ServerInstallation.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// Why no X display could be given.
class X11ServiceError : public OVError {
public:
    using OVError::OVError;
};

// The X11 side of the application: the X server with its window manager, started
// on demand for sessions that forward X11. Main thread only.
//
// Stand-in until the built-in X server and window manager land: it keeps its
// settings and state, but never starts anything; ensureRunning() fails with a
// clear message.
class X11Service {
public:
    enum class Status { stopped, starting, running, failed };

    X11Service(QString runtimeDirectory, std::optional<X11ServerInstallation> installation);

    // Whether X11 forwarding can be offered at all. Not yet: an installed Xvfb
    // alone must not make X11 sessions look ready while nothing starts it.
    bool isAvailable() const { return false; }
    Status status() const { return m_status; }
    const QString& runtimeDirectory() const { return m_runtimeDirectory; }

    bool prefersHiDPI() const { return m_prefersHiDPI; }
    void setPrefersHiDPI(bool value);
    bool translatesCommandShortcuts() const { return m_translatesCommandShortcuts; }
    void setTranslatesCommandShortcuts(bool value);

    // The DISPLAY text of the running server; throws X11ServiceError.
    QCoro::Task<QString> ensureRunning();
    void shutdown();

private:
    QString m_runtimeDirectory;
    std::optional<X11ServerInstallation> m_installation;
    Status m_status = Status::stopped;
    bool m_prefersHiDPI = true;
    bool m_translatesCommandShortcuts = true;
};
