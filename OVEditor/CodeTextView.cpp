#include "OVEditor/CodeTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// The view sets the range and the page step of its scroll bars whenever the
// document's size changes: every keystroke that widens the longest line, every new
// line. A bar repaints whole at each such call, even when the step is the one it had,
// and Qt draws a bar far more slowly than a line of text. This one repaints at once
// only when its slider moves; a new range or step shows within a short while, once
// for a whole run of keystrokes.
class CalmScrollBar : public QScrollBar {
public:
    static constexpr int settleMs = 100;

    explicit CalmScrollBar(Qt::Orientation orientation) : QScrollBar(orientation)
    {
        m_settle.setSingleShot(true);
        connect(&m_settle, &QTimer::timeout, this, [this] { update(); });
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderStepsChange && singleStep() == m_singleStep && pageStep() == m_pageStep)
            return;
        m_singleStep = singleStep();
        m_pageStep = pageStep();
        if ((change == SliderRangeChange || change == SliderStepsChange) && isVisible()) {
            if (!m_settle.isActive())
                m_settle.start(settleMs);
            return;
        }
        QScrollBar::sliderChange(change);
    }

private:
    QTimer m_settle;
    int m_singleStep = -1;
    int m_pageStep = -1;
};

}  // namespace

CodeTextView::CodeTextView(QWidget* parent) : QPlainTextEdit(parent)
{
    setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    setFrameShape(QFrame::NoFrame);
    // A new bar takes over range, steps and value, and is told, as the view's own
    // was, to page the view when the track beside the slider is clicked.
    setVerticalScrollBar(new CalmScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new CalmScrollBar(Qt::Horizontal));
    const QMetaObject* meta = metaObject();
    if (meta->indexOfSlot("_q_verticalScrollbarActionTriggered(int)") >= 0)
        connect(verticalScrollBar(), SIGNAL(actionTriggered(int)), this,
                SLOT(_q_verticalScrollbarActionTriggered(int)));
    // The scroll area lays its children out again after every change of a bar's
    // range, and that raises both bars, which repaints them whole: every keystroke
    // that widens the longest line, every new line, would repaint a bar as tall as
    // the view. Only a range that shows or hides a bar needs the layout.
    if (meta->indexOfSlot("_q_showOrHideScrollBars()") < 0)
        return;
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        if (!disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars())))
            continue;
        connect(bar, &QAbstractSlider::rangeChanged, this, [this, bar](int minimum, int maximum) {
            if ((maximum > minimum) != bar->isVisibleTo(this))
                QMetaObject::invokeMethod(this, "_q_showOrHideScrollBars", Qt::QueuedConnection);
        });
    }
}

bool CodeTextView::reserveVerticalScrollBar(int lines)
{
    if (verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded)
        return false;
    const qreal room = viewport()->height() - 2 * document()->documentMargin();
    if (qreal(lines) * fontMetrics().lineSpacing() <= room)
        return false;
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return true;
}

void CodeTextView::releaseVerticalScrollBar()
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CodeTextView::loadText(const QString& text)
{
    // Qt's plain-text layout keeps the width and the number of the line it takes for
    // the widest, and whenever that line is laid out narrower it walks every line of
    // the document for the next widest: 20 to 40 ms on a file of a million lines, at
    // every Return or Backspace in that line. After setPlainText the record starts
    // at nothing, so the widest of the first lines laid out takes it, and typing soon
    // gives it to the line being typed in. Here the record gets the view's width
    // instead (only a line wider than the view takes it then, as a line that needs
    // the horizontal scroll bar) and the number one past the last line, which the
    // layout keeps one past the last as lines come and go, so no edit can narrow the
    // line it names. A stand-in text gets there: the widest of its three lines, the
    // last, takes the record; removing the break above that line (and a letter) keeps
    // the number where it was, now one past the end; laying the two lines left out
    // again for the view's width sets the width alone; then the text goes in at the
    // start and the stand-in's rest after it comes out.
    setPlainText(QStringLiteral("\n\nxy"));
    QTextDocument* document = this->document();
    document->documentLayout()->blockBoundingRect(document->lastBlock());  // lays it out
    // The stand-in's edits are no undo steps; turning undo off forgets the history,
    // as setPlainText did.
    const bool undoes = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    cursor.setPosition(1);
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    {
        // The same document again: the view only lays its two lines out again for its
        // width, and nothing of that needs showing.
        const QSignalBlocker quiet(document->documentLayout());
        setDocument(document);
    }
    cursor.setPosition(0);
    // One edit, announced once, as setPlainText's own.
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    document->setUndoRedoEnabled(undoes);
    document->setModified(false);
    setTextCursor(QTextCursor(document));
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
