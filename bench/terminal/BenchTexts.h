#pragma once

#include <QByteArray>

// The texts every terminal of the bench is given to `cat`.

enum class LogStyle { Plain, Coloured, Linked };

// Log lines of one shape, `bytes` long: plain, with colour escapes on every line, or
// the plain text's lines each with a hyperlink (OSC 8) to an address of its own, which
// make it longer.
QByteArray makeText(qsizetype bytes, LogStyle style);

// A log as a busy service writes it: timestamps, levels with their colours on some
// lines, client addresses (v4 and v6), URLs, file paths, error and warning words,
// short lines and long ones (stack frames, JSON bodies, wrapped command lines).
QByteArray makeMixedLog(qsizetype bytes);
