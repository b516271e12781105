#pragma once

#include <QString>
#include <QStringList>

namespace L10nFormat {

// Fills "%@" (sequential) and "%1$@" .. "%9$@" (positional) placeholders in one
// left-to-right pass. A placeholder without an argument becomes empty text,
// surplus arguments are ignored, and everything else (a lone "%", "%%", "%d",
// "%10$@") is copied as written. Positional placeholders do not advance the
// sequential counter.
QString fill(const QString& templ, const QStringList& args);

// The Russian plural form for a count: 0 = one (1, 21, 101), 1 = few (2-4, 22),
// 2 = many (0, 5-20, 111). Uses the magnitude, so -1 behaves like 1.
int russianPluralIndex(qint64 n);

}  // namespace L10nFormat
