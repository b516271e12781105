#pragma once

#include "OVTerminal/Text/PasteSanitizer.h"

#include <QList>
#include <QString>

class QTextDocument;

// A text document turns every line break (LF, CR, CR LF, U+2029) into the same
// kind of block break, so what it gives back is not what went in. A paste must
// send exactly the bytes the user reviewed: this keeps each break's own
// characters beside the document and maps text offsets to document positions.
namespace PasteTextDocument {

// Fills the document with the text, remembering each line break as written.
void load(QTextDocument* document, const QString& text);

// The document's text with each original line break restored; breaks the user
// typed are line feeds. No-break spaces and U+2028 stay as they are.
QString text(const QTextDocument* document);

// The document position of a UTF-16 offset into the loaded text: a two-character
// break occupies one position in the document.
int position(const QString& text, qsizetype offset);

}  // namespace PasteTextDocument
