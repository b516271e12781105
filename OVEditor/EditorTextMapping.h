#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// How a file's exact text is kept in a QTextDocument. The document turns CR, CRLF,
// U+2029 and its frame markers U+FDD0/U+FDD1 into block breaks and draws U+2028 as
// a line break, so a text that went in could not come out byte for byte. Here only
// LF breaks a block: each of those five characters is held as a stand-in code point
// that does not occur in the text, and put back on the way out. When every line
// ends in CRLF (the usual Windows file), the pairs are held as plain block breaks
// instead and new lines get CRLF too, so the lines look and edit as lines.
//
// Every stand-in is one UTF-16 unit for one unit, so document positions equal
// positions in the text except for the CR of CRLF lines, which is never inside a
// line (columns and line numbers are the same either way).
class EditorTextMapping {
public:
    // The characters the document would not keep.
    static constexpr std::array<char16_t, 5> heldCharacters = {u'\r', 0x2028, 0x2029, 0xFDD0, 0xFDD1};

    // A mapping for a text: its line-ending style and stand-ins absent from it.
    // Nothing when the text uses every possible stand-in (several thousand
    // distinct rare code points), which no real file does.
    static std::optional<EditorTextMapping> forText(QStringView text);

    bool crlfLines() const { return m_crlf; }

    // The text as the document holds it (LF between blocks).
    QString toDocument(QStringView text) const;
    // The exact text back from the document's raw text (U+2029 between blocks).
    QString fromDocument(QStringView rawDocument) const { return fromDocument(rawDocument, m_crlf); }
    // The same with LF between blocks even in a CRLF file (for the clipboard).
    QString fromDocument(QStringView rawDocument, bool crlfBreaks) const;
    // The document's raw text with the held characters put back in place, one unit
    // for one unit, and LF between blocks: what colouring reads, so its offsets are
    // document positions.
    void restoreInPlace(QString& rawDocument) const;
    // Text pasted or dropped into the document: CR, U+2028 and the rest become
    // their stand-ins (CRLF stays a line break in CRLF files); a stand-in code point
    // in the pasted text becomes U+FFFD, as it would otherwise come out as CR.
    QString toDocumentInsert(QStringView pasted) const;
    // The length of the exact text of a document text of `documentLength` units and
    // `blockCount` blocks.
    qsizetype exactLength(qsizetype documentLength, int blockCount) const;

private:
    bool m_crlf = false;
    std::array<char16_t, heldCharacters.size()> m_standIns{};
};
