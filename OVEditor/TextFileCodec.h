#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// A file's text with what it takes to write the same bytes back.
struct DecodedTextFile {
    QString text;
    // "UTF-8", or the ICU name of the single- or multi-byte character set the
    // bytes were read in ("windows-1251", "KOI8-R", "ISO-8859-1", ...).
    QByteArray encoding;
    // A UTF-8 byte-order mark opened the file; it is not part of `text`.
    bool byteOrderMark = false;

    bool isUTF8() const { return encoding == "UTF-8"; }
};

// Reading and writing the bytes of text files exactly. UTF-8 is tried first; a
// file that is not valid UTF-8 is read as ISO Latin-1 (windows-1252 when it holds
// that set's quotes and dashes) unless another character set that gives back the
// very same bytes is clearly the better reading: ICU's detector rates it above
// Latin-1 with enough letters outside ASCII to go by, or Latin-1 would break words
// apart with symbols ("ka¾dém") that the other set reads as letters ("každém").
// A few accented letters alone never leave Latin-1. A set that leaves a byte of
// the file undefined (windows-1252 has no 0x9D, windows-1250's "ť") never wins
// over one the detector names that defines them all. An untouched file is always
// written back byte for byte.
namespace TextFileCodec {

inline constexpr qsizetype binaryProbeLength = 8192;

// A NUL among the first 8192 bytes.
bool looksBinary(QByteArrayView bytes);

// Nothing for a binary file.
std::optional<DecodedTextFile> decode(QByteArrayView bytes);

// The bytes of `text` in `encoding` (with the byte-order mark when asked);
// nothing when a character has no form in that encoding.
std::optional<QByteArray> encode(QStringView text, const QByteArray& encoding, bool byteOrderMark);

}  // namespace TextFileCodec
