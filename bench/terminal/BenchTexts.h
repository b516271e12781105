#pragma once

#include <QByteArray>

// The texts every terminal of the bench is given to `cat`.

// Log lines of one shape, `bytes` long, with colour escapes on every line or none.
QByteArray makeText(qsizetype bytes, bool coloured);

// A log as a busy service writes it: timestamps, levels with their colours on some
// lines, client addresses (v4 and v6), URLs, file paths, error and warning words,
// short lines and long ones (stack frames, JSON bodies, wrapped command lines).
QByteArray makeMixedLog(qsizetype bytes);
