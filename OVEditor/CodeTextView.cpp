#include "OVEditor/CodeTextView.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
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
