#pragma once

#include <QString>
#include <QStringList>

// Searching the remote file system by name with `find`: the command text and the
// parsing of its output. Running it is RemoteCommand's job.
namespace RemoteFind {

// Trimmed of spaces and tabs; used as is when it holds "*" or "?", otherwise
// wrapped in "*" so it matches every name containing it.
QString namePattern(const QString& query);
// The root and the pattern reach the remote shell only as single quoted words.
// Stops after limit + 1 results so the caller can tell a cut-short result.
QString command(const QString& root, const QString& query, int limit);
// The matching paths below root, hidden ones dropped unless wanted, sorted the
// way a file manager sorts names.
QStringList parse(const QString& output, const QString& root, bool includeHidden);

}  // namespace RemoteFind
