#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// The fields of an OpenSSH public key file: "<type> <key data> <comment...>" on
// its first non-empty line (LF or CR LF ends a line). Fields are split at U+0020
// only; the comment is the rest of the line, spaces inside kept, with spaces and
// tabs trimmed from both ends. A key followed by a space but no text has an
// empty comment; a key followed by nothing has none.
struct PublicKeyFields {
    std::optional<QString> type;
    std::optional<QString> comment;

    bool operator==(const PublicKeyFields&) const = default;
};

namespace PublicKeyFile {

// A public key is a few kilobytes at most; a longer file is not one.
inline constexpr qsizetype sizeLimit = 64 * 1024;

PublicKeyFields parse(QStringView text);

// Never fails and never blocks: no fields when the path holds nothing, no regular
// file, more than sizeLimit bytes or text that is not UTF-8.
PublicKeyFields read(const QString& path);

}  // namespace PublicKeyFile
