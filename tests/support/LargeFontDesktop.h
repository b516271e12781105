#pragma once

#include <QProcessEnvironment>
#include <QSize>
#include <QString>

// Runs this test program's `filter` tests again in a session of their own on a
// screen of `size` under openbox, with the desktop's font at 16 points through
// the GTK platform theme (gtk-font-name in the settings of a private home), as a
// user's desktop sets it; `extra` is added to the session's environment. Fails
// the calling test unless the session ends within `timeoutMs` with all `tests`
// passed.
void expectPassingOnALargeFontDesktop(QSize size, const QString& filter, int tests, int timeoutMs,
                                      const QProcessEnvironment& extra = QProcessEnvironment());
