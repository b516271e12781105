#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names and paths from outside (an SFTP server, the output of a remote
// command) are bytes, mostly but not always UTF-8. They are kept as QString so that
// every caller can join, split and compare them, and still name exactly the entry
// they came from: valid UTF-8 decodes as usual, and each byte of an invalid
// sequence becomes the lone surrogate U+DC80 + (byte - 0x80), which valid UTF-8
// never yields. Encoding gives back the same bytes, so a name that went through
// decode() goes back on the wire unchanged; a genuine U+FFFD stays U+FFFD.
//
// Such a text is never shown or used as a local name as it stands: display() makes
// it harmless to show, localName() makes it a name the local file system takes.
namespace ByteNames {

// Bytes to text, losslessly; never fails.
QString decode(QByteArrayView bytes);
// The bytes decode() was given. Other text is UTF-8; a lone surrogate that no
// decoding made (typed, or from elsewhere) becomes U+FFFD's bytes.
QByteArray encode(QStringView text);

// The text to show for a name or path: undecodable bytes as "\xFF", control
// characters as "\n", "\t", "\r" or "\x01", and characters that would change how
// the text around them reads (bidirectional controls, C1 controls, line and
// paragraph separators, other lone surrogates) as "\u202E". Everything else, a
// genuine U+FFFD included, as it is.
QString display(QStringView text);

// The name to give a local copy: undecodable bytes (and other lone surrogates)
// become U+FFFD; everything else stays.
QString localName(QStringView text);

// The path a user means by text typed over display(real) (in a path field that
// showed it): text that keeps the shown path whole, as a whole component, and
// perhaps goes on after it means the real path and what follows, so a folder
// whose name can only be shown escaped is still reached by editing its shown
// path. Any other text means itself.
QString typedOver(QStringView typed, const QString& real);

}  // namespace ByteNames
