#include "OVEditor/LineNumberRuler.h"

#include "OVEditor/CodeTextView.h"
#include "OVEditor/CodeTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace {

int decimalDigits(int value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

}  // namespace

LineNumberRuler::LineNumberRuler(CodeTextView* textView) : QWidget(textView), m_textView(textView)
{
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setPointSizeF(11);
    m_digitWidth = QFontMetricsF(m_font).horizontalAdvance(QStringLiteral("8"));
    setAutoFillBackground(false);
    // Every paint fills what it repaints, so the views beneath need not be painted
    // first: without this a keystroke's repaint of one row here repaints the editor
    // and the text view's frame under it too.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(textView, &QPlainTextEdit::updateRequest, this, &LineNumberRuler::textViewUpdated);
    connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    placeInMargin();
}

void LineNumberRuler::setNumberFont(const QFont& font)
{
    m_font = font;
    // Measured once per font: resolving a font is far dearer than a keystroke.
    m_digitWidth = QFontMetricsF(m_font).horizontalAdvance(QStringLiteral("8"));
    m_labels.clear();
    refresh();
}

void LineNumberRuler::textDidChange()
{
    // The view reports the rows an edit changed (all below it when lines came or
    // went), so only a new line count, which can change the width, needs more.
    const int lines = lineCount();
    if (lines == m_lineCount)
        return;
    m_lineCount = lines;
    updateThickness(lines);
    update();
}

void LineNumberRuler::expectLineCount(int lines)
{
    m_lineCount = lines;
    updateThickness(lines);
}

void LineNumberRuler::textViewUpdated(const QRect& rect, int dy)
{
    // A scroll moves every number; anything else repaints the same rows here.
    if (dy != 0 || rect.contains(m_textView ? m_textView->viewport()->rect() : QRect()))
        update();
    else
        update(0, rect.top(), width(), rect.height());
}

const QStaticText& LineNumberRuler::label(int number)
{
    auto painted = m_paintedLabels.find(number);
    if (painted != m_paintedLabels.end())
        return *painted;
    auto cached = m_labels.find(number);
    if (cached != m_labels.end())
        return *m_paintedLabels.insert(number, *cached);
    QStaticText text(QString::number(number));
    text.setTextFormat(Qt::PlainText);
    text.setPerformanceHint(QStaticText::AggressiveCaching);
    text.prepare(QTransform(), m_font);
    return *m_paintedLabels.insert(number, text);
}

void LineNumberRuler::refresh()
{
    // The count is the one last reported (textDidChange after every edit and load,
    // expectLineCount before one), not the document's: a resize while a load is
    // under way would otherwise read the old text, narrow the margin and make the
    // view lay the new text out a second time.
    updateThickness(m_lineCount);
    placeInMargin();
    update();
}

int LineNumberRuler::lineCount() const
{
    return m_textView ? m_textView->document()->blockCount() : 1;
}

int LineNumberRuler::lineNumber(qsizetype offset) const
{
    if (!m_textView)
        return 1;
    const QTextBlock block = m_textView->document()->findBlock(int(std::max<qsizetype>(offset, 0)));
    return block.isValid() ? block.blockNumber() + 1 : lineCount();
}

void LineNumberRuler::updateThickness(int lines)
{
    const qreal wanted = m_digitWidth * std::max(decimalDigits(lines), 3) + 16;
    // Small changes of the measured width would only move the text around.
    if (std::abs(wanted - m_thickness) > 0.5) {
        m_thickness = int(std::ceil(wanted));
        placeInMargin();
    }
}

void LineNumberRuler::placeInMargin()
{
    auto* view = m_textView.data();
    if (!view)
        return;
    view->setViewportMargins(m_thickness, 0, 0, 0);
    const QRect contents = view->contentsRect();
    setGeometry(contents.left(), contents.top(), m_thickness, view->viewport()->height());
}

void LineNumberRuler::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), CodeTheme::background().resolve(palette()));
    auto* view = m_textView.data();
    if (!view)
        return;
    if (height() != view->viewport()->height())
        placeInMargin();

    painter.setFont(m_font);
    painter.setPen(CodeTheme::gutterText(palette()));
    const QFontMetricsF metrics(m_font);
    const QPointF offset = view->contentOffset();
    const QRect dirty = event->rect();
    m_paintedLabels.clear();
    // Only the first block's geometry is asked of the view, which walks to it from
    // the top; the others follow from the heights.
    QTextBlock block = view->firstVisibleBlock();
    qreal top = view->blockBoundingGeometry(block).translated(offset).top();
    for (; block.isValid(); block = block.next()) {
        const QRectF geometry(QPointF(0, top), view->blockBoundingRect(block).size());
        top = geometry.bottom();
        if (geometry.top() > height() || geometry.top() > dirty.bottom())
            break;
        if (geometry.bottom() < dirty.top())
            continue;
        if (!block.isVisible())
            continue;
        qreal lineTop = geometry.top();
        qreal lineHeight = metrics.height();
        if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
            const QTextLine first = layout->lineAt(0);
            lineTop = geometry.top() + layout->position().y() + first.y();
            lineHeight = first.height();
        }
        const QStaticText& text = label(block.blockNumber() + 1);
        const qreal x = m_thickness - text.size().width() - 8;
        const qreal y = lineTop + (lineHeight - metrics.height()) * 0.5;
        painter.drawStaticText(QPointF(x, y), text);
    }
    // A partial paint keeps the numbers of the rows it did not reach.
    if (dirty.contains(rect()) || m_labels.size() > 4096)
        m_labels.swap(m_paintedLabels);
    else
        m_labels.insert(m_paintedLabels);
    m_paintedLabels.clear();
}
