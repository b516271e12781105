#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// Hands a web link, a mail link or a local folder to the desktop, which opens it
// with the user's program for it (xdg-open on a Linux desktop). Where nothing can
// open it (xdg-open is missing: the xdg-utils package is not installed; or
// xdg-open finds no program for it, as on a desktop without a file manager), the
// user is told so in a message that does not block the window, instead of the
// click doing nothing. Main thread only.
namespace DesktopOpener {

// True when the desktop took the link or is still looking for a program for it:
// xdg-open runs without blocking, and when it ends without opening the link the
// message comes then. Otherwise a message next to `near`'s window says what is
// missing; one message per window, replaced by the next, and in the language of
// the moment.
bool open(const QUrl& url, QWidget* near);

// What that message says for a link or folder shown as `target`.
QString failureTitle(const QString& target);
QString failureText();

// The object name of the message, so tests and callers can find it.
inline const QString noticeName = QStringLiteral("desktop-opener-notice");

}  // namespace DesktopOpener
