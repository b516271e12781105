#include "OVUI/Support/PromptTextView.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr QChar wordJoiner(0x2060);

// ssh's fingerprints: the hash's name, a colon and its base64 or hex digits.
const QRegularExpression& fingerprintPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\b(?:SHA256|SHA384|SHA512|MD5):[A-Za-z0-9+/=:]+"));
    return pattern;
}

// Held together: a word joiner between every two characters (a fingerprint has
// slashes after which the line breaker would break).
QString unbreakable(QStringView text)
{
    QString held;
    held.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            held += wordJoiner;
        held += text[i];
    }
    return held;
}

}  // namespace

PromptTextView::PromptTextView(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A click lets its text be copied; Tab goes between the field and the buttons.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    // It reads as the dialog's text, not as a field.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
}

void PromptTextView::setPromptText(const QString& text)
{
    m_text = text;
    QTextDocument* doc = document();
    doc->clear();
    QTextCursor cursor(doc);
    QTextCharFormat plain;
    plain.setFont(font());
    QTextCharFormat fixed = plain;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(font().pointSizeF());
    fixed.setFont(mono);
    const QFontMetrics monoMetrics(mono);
    const QFontMetrics plainMetrics(font());
    m_fingerprintLine = 0;
    // insertText turns line feeds into paragraphs, so lines stay lines.
    qsizetype at = 0;
    QRegularExpressionMatchIterator matches = fingerprintPattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        cursor.insertText(text.mid(at, match.capturedStart() - at), plain);
        cursor.insertText(unbreakable(match.capturedView()), fixed);
        // The whole line that holds it reads best on one line too.
        const qsizetype lineStart = text.lastIndexOf(u'\n', match.capturedStart()) + 1;
        qsizetype lineEnd = text.indexOf(u'\n', match.capturedEnd());
        if (lineEnd < 0)
            lineEnd = text.size();
        const int line = plainMetrics.horizontalAdvance(text.mid(lineStart, match.capturedStart() - lineStart))
                         + monoMetrics.horizontalAdvance(match.captured())
                         + plainMetrics.horizontalAdvance(text.mid(match.capturedEnd(), lineEnd - match.capturedEnd()));
        m_fingerprintLine = std::max(m_fingerprintLine, line + 2);
        at = match.capturedEnd();
    }
    cursor.insertText(text.mid(at), plain);
    verticalScrollBar()->setValue(0);
    updateGeometry();
}

int PromptTextView::naturalWidth() const
{
    // A clone keeps the monospaced runs.
    std::unique_ptr<QTextDocument> clone(document()->clone());
    clone->setTextWidth(-1);
    return int(std::ceil(clone->idealWidth())) + 2 * frameWidth();
}

int PromptTextView::widestFingerprintLine() const
{
    return m_fingerprintLine;
}

int PromptTextView::heightForViewWidth(int width) const
{
    std::unique_ptr<QTextDocument> clone(document()->clone());
    const int frame = 2 * frameWidth();
    clone->setTextWidth(std::max(1, width - frame));
    return int(std::ceil(clone->size().height())) + frame;
}

QString PromptTextView::selectedPromptText() const
{
    // Raw: the plain-text form would turn no-break spaces into spaces.
    QString selected = textCursor().selection().toRawText();
    selected.replace(QChar::ParagraphSeparator, u'\n');
    selected.remove(wordJoiner);
    return selected;
}

QMimeData* PromptTextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(selectedPromptText());
    return data;
}
