/*
 * Loads pasted text into a text document one line per block, and keeps each line's original break
 * beside it as the block's user state, so that text() can rebuild the same characters the document
 * itself would have merged into plain block breaks. position() maps offsets in the original text
 * to document positions, where a CR LF pair counts as one.
 */
#include "OVUI/Paste/PasteTextDocument.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Block states: an index into the break kinds below, -1 (the default) for a
// block whose break the user typed.
const QString kBreaks[] = {
    QStringLiteral("\n"),   QStringLiteral("\r\n"), QStringLiteral("\r"),
    QString(QChar(0x2029)), QString(QChar(0xFDD0)), QString(QChar(0xFDD1)),
};

// Length of the line break at i (0 when none); the characters the document
// itself treats as block breaks.
int breakLength(const QString& text, qsizetype i)
{
    // A CR followed by LF is one two-character break; for "a\r\nb" at i = 1 the length is 2.
    const QChar c = text.at(i);
    if (c == u'\r')
        return (i + 1 < text.size() && text.at(i + 1) == u'\n') ? 2 : 1;
    if (c == u'\n' || c == QChar(0x2029) || c == QChar(0xFDD0) || c == QChar(0xFDD1))
        return 1;
    return 0;
}

// Returns the index in kBreaks of the break's characters, so "\r\n" gives 1; anything unmatched
// falls back to the line feed.
int breakKind(const QString& text, qsizetype i, int length)
{
    const QString b = text.mid(i, length);
    for (int k = 0; k < int(std::size(kBreaks)); ++k)
        if (kBreaks[k] == b)
            return k;
    return 0;
}

}  // namespace

namespace PasteTextDocument {

void load(QTextDocument* document, const QString& text)
{
    QList<int> kinds;
    QStringList lines;
    qsizetype start = 0;
    // Each break ends a line, so n breaks make n + 1 lines; "a\nb\n" gives "a", "b", "" with kinds
    // {0, 0}.
    for (qsizetype i = 0; i < text.size();) {
        const int length = breakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        lines.append(text.mid(start, i - start));
        kinds.append(breakKind(text, i, length));
        i += length;
        start = i;
    }
    lines.append(text.mid(start));

    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (qsizetype n = 0; n < lines.size(); ++n) {
        if (n > 0)
            cursor.insertBlock();
        cursor.insertText(lines[n]);
    }
    cursor.endEditBlock();
    // States are set after insertion: block n holds the break that followed its text, and the last
    // block, which has no break after it, gets -1.
    QTextBlock block = document->firstBlock();
    for (qsizetype n = 0; n < kinds.size() && block.isValid(); ++n, block = block.next())
        block.setUserState(kinds[n]);
    if (block.isValid())
        block.setUserState(-1);
}

QString text(const QTextDocument* document)
{
    QString out;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next()) {
        out += block.text();
        // The last block adds no break, so a trailing break comes back as an empty last block.
        if (!block.next().isValid())
            break;
        const int kind = block.userState();
        // A state outside the table, such as -1, rejoins with a line feed.
        out += (kind >= 0 && kind < int(std::size(kBreaks))) ? kBreaks[kind] : kBreaks[0];
    }
    return out;
}

int position(const QString& text, qsizetype offset)
{
    // Each CR LF pair ending before the offset takes one position less; for "a\r\nb" the offset 3
    // of "b" gives 2.
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    qsizetype collapsed = 0;
    for (qsizetype i = 0; i + 1 < offset; ++i)
        if (text.at(i) == u'\r' && text.at(i + 1) == u'\n')
            ++collapsed;
    return int(offset - collapsed);
}

}  // namespace PasteTextDocument
