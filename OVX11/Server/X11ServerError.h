#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QString>

// Why the embedded X server is not available. The description is worded when it
// is asked, in the language of that moment; the server's own words stay as they came.
class X11ServerError : public OVError {
public:
    enum class Kind { startFailed, notInstalled };

    static X11ServerError startFailed(const QString& message);
    static X11ServerError notInstalled();

    Kind kind() const { return m_kind; }
    // What the server or the start reported (startFailed only).
    const QString& message() const { return m_message; }

    bool operator==(const X11ServerError& other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    X11ServerError(Kind kind, QString message, SharedWording description);

    Kind m_kind;
    QString m_message;
};
