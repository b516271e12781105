#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

// Where an X server for forwarded X11 programs is installed. Looked up once, when
// the root model is created.
//
// Stand-in until the built-in X server lands: locate() finds nothing, so X11
// forwarding is reported as unavailable rather than half working.
struct X11ServerInstallation {
    QString serverPath;
    QString xkbDirectory;

    static std::optional<X11ServerInstallation> locate(const QProcessEnvironment& environment);
};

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

    // Whether X11 forwarding can be offered at all.
    bool isAvailable() const { return m_installation.has_value(); }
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
