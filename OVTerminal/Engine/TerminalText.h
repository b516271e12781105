#pragma once

#include <QString>

// Text rules of the terminal that do not need a screen.
namespace TerminalText {

// `text` without ESC and the C1 controls (U+0080...U+009F), the characters that could
// start an escape sequence inside a bracketed paste and end it early.
QString withoutEscapes(const QString& text);

// Control characters made visible for text the application itself writes into a
// terminal (names, error messages): C0 controls and DEL as their Unicode control
// pictures (U+2400...), C1 controls as U+FFFD, so nothing in them acts as a sequence.
QString visibleControls(const QString& text);

// The web or mail address in `text` that covers position `index`, trailing
// punctuation left out; empty when there is none.
QString urlAt(const QString& text, qsizetype index);

// Whether a link may be handed to the desktop to open: web and mail addresses only.
// Other schemes (file:, custom handlers) could start programs.
bool isOpenableLink(const QString& link);

}  // namespace TerminalText
