#include "OVEditor/LineNumberRuler.h"

#include "OVEditor/CodeTextView.h"
#include "OVEditor/CodeTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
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
    connect(textView, &QPlainTextEdit::updateRequest, this, [this](const QRect&, int) { update(); });
    connect(textView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { update(); });
    placeInMargin();
}

void LineNumberRuler::setNumberFont(const QFont& font)
{
    m_font = font;
    // Measured once per font: resolving a font is far dearer than a keystroke.
    m_digitWidth = QFontMetricsF(m_font).horizontalAdvance(QStringLiteral("8"));
    refresh();
}

void LineNumberRuler::textDidChange()
{
    updateThickness();
    update();
}

void LineNumberRuler::refresh()
{
    updateThickness();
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

void LineNumberRuler::updateThickness()
{
    const qreal wanted = m_digitWidth * std::max(decimalDigits(lineCount()), 3) + 16;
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

void LineNumberRuler::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), CodeTheme::background().resolve(palette()));
    auto* view = m_textView.data();
    if (!view)
        return;
    if (height() != view->viewport()->height())
        placeInMargin();

    painter.setFont(m_font);
    painter.setPen(CodeTheme::gutterText(palette()));
    const QFontMetricsF metrics(m_font);
    const QPointF offset = view->contentOffset();
    for (QTextBlock block = view->firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF geometry = view->blockBoundingGeometry(block).translated(offset);
        if (geometry.top() > height())
            break;
        if (!block.isVisible())
            continue;
        qreal lineTop = geometry.top();
        qreal lineHeight = metrics.height();
        if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
            const QTextLine first = layout->lineAt(0);
            lineTop = geometry.top() + layout->position().y() + first.y();
            lineHeight = first.height();
        }
        const QString label = QString::number(block.blockNumber() + 1);
        const qreal labelWidth = metrics.horizontalAdvance(label);
        const qreal x = m_thickness - labelWidth - 8;
        const qreal y = lineTop + (lineHeight - metrics.height()) * 0.5 + metrics.ascent();
        painter.drawText(QPointF(x, y), label);
    }
}
