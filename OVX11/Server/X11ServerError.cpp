/*
 * Factory functions for the X server error kinds, each pairing a kind and a message with a wording
 * built through LLater.
 */
#include "OVX11/Server/X11ServerError.h"

#include "OVL10n/L10n.h"

X11ServerError::X11ServerError(Kind kind, QString message, SharedWording description)
    : OVError(std::move(description)), m_kind(kind), m_message(std::move(message))
{
}

X11ServerError X11ServerError::startFailed(const QString& message)
{
    // The message is both stored as m_message and handed to the wording; notInstalled stores an
    // empty one.
    return X11ServerError(Kind::startFailed, message,
                          shareWording(LLater(QStringLiteral("The built-in X server did not start: %@"), message)));
}

X11ServerError X11ServerError::notInstalled()
{
    return X11ServerError(Kind::notInstalled, QString(),
                          shareWording(LLater(QStringLiteral("The built-in X server is missing from the app."))));
}
