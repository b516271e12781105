#include "OVEditor/CodeTextView.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

CodeTextView::CodeTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    setFrameShape(QFrame::NoFrame);
}

void CodeTextView::insertNewline()
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = document()->findBlock(cursor.selectionStart());
    const QString prefix = block.text().left(cursor.selectionStart() - block.position());
    qsizetype blanks = 0;
    while (blanks < prefix.size() && (prefix[blanks] == u' ' || prefix[blanks] == u'\t'))
        ++blanks;
    cursor.beginEditBlock();
    cursor.insertText(QStringLiteral("\n"));
    if (blanks > 0)
        cursor.insertText(prefix.left(blanks));
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void CodeTextView::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Shift+Return would insert U+2028, which the file would then carry.
    const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (isReturn && others == Qt::NoModifier && !isReadOnly()) {
        insertNewline();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

std::pair<QTextBlock, QTextBlock> CodeTextView::visibleBlocks() const
{
    const QTextBlock first = firstVisibleBlock();
    QTextBlock last = first;
    const qreal bottom = viewport()->height();
    // The view's geometry of a block walks from the top block to it, so only the
    // first is asked for; the others follow from the heights.
    qreal top = blockBoundingGeometry(first).translated(contentOffset()).top();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        last = block;
        top += blockBoundingRect(block).height();
        if (top >= bottom)
            break;
    }
    return {first, last};
}

void CodeTextView::paintEvent(QPaintEvent* event)
{
    if (beforePaint)
        beforePaint();
    QPlainTextEdit::paintEvent(event);
}

void CodeTextView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    emit resized();
}

bool CodeTextView::canInsertFromMimeData(const QMimeData* source) const
{
    return source->hasText();
}

void CodeTextView::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText() || isReadOnly())
        return;
    const QString text = source->text();
    textCursor().insertText(m_mapping ? m_mapping->toDocumentInsert(text) : text);
    ensureCursorVisible();
}

QMimeData* CodeTextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    // selectedText() keeps no-break spaces and separates blocks with U+2029.
    const QString raw = textCursor().selectedText();
    // Line breaks leave as LF, as the other programs of the desktop expect.
    data->setText(m_mapping ? m_mapping->fromDocument(raw, false) : raw);
    return data;
}
