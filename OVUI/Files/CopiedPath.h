#pragma once

#include <QString>

// A remote path as "Copy Path" puts it on the clipboard. A path that is text goes
// as it is. One that holds bytes that are not UTF-8 (kept as ByteNames keeps them)
// cannot go as plain text without turning those bytes into something else, which
// a shell would then read as another name, or as a pattern matching other files;
// it goes in the quoting that bash, zsh and ksh read back as exactly its bytes:
// $'…', with \xHH for such bytes and for control characters, and \\ and \' for
// backslash and quote.
QString copiedPath(const QString& path);
