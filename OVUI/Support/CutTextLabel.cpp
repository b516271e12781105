#include "OVUI/Support/CutTextLabel.h"

#include "OVPlatform/Core/TextTrim.h"
#include "OVUI/Support/PlainText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QtMath>
#include <QStringList>
#include <QTextLayout>

namespace LineCut {

QString cut(const QString& text, const QFont& font, int width, int maximumLines)
{
    if (maximumLines < 1 || width <= 0)
        return QString();
    // Line breaks of the message itself count as lines too.
    QString flat = text;
    flat.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int lastStart = -1;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maximumLines - 1)
            lastStart = line.textStart();
        lines.append(flat.mid(line.textStart(), line.textLength()));
        if (lines.size() > maximumLines)
            break;
    }
    layout.endLayout();
    const auto clean = [](QString line) {
        line.replace(QChar::LineSeparator, QString());
        return TextTrim::whiteSpaceAndLineBreaks(line);
    };
    if (lines.size() <= maximumLines) {
        for (QString& line : lines)
            line = clean(line);
        return lines.join(u'\n');
    }
    // The rest of the text, from the last line shown on, elided to one line.
    QString rest = flat.mid(lastStart);
    rest.replace(QChar::LineSeparator, u' ');
    const QString last = QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    lines.resize(maximumLines - 1);
    for (QString& line : lines)
        line = clean(line);
    lines.append(last);
    return lines.join(u'\n');
}

}  // namespace LineCut

CutTextLabel::CutTextLabel(int maximumLines, QWidget* parent) : QLabel(parent), m_maximumLines(maximumLines)
{
    setTextFormat(Qt::PlainText);
    // The lines are cut here; the label shows them as they are.
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(1);
}

void CutTextLabel::setFullText(const QString& text)
{
    if (text == m_full && !(text.isEmpty() ^ QLabel::text().isEmpty()))
        return;
    m_full = text;
    setToolTip(text.isEmpty() ? QString() : PlainText::toolTip(text));
    recut();
    if (m_asksForWholeWidth)
        updateGeometry();
}

void CutTextLabel::askForWholeWidth()
{
    m_asksForWholeWidth = true;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    updateGeometry();
}

QSize CutTextLabel::sizeHint() const
{
    if (!m_asksForWholeWidth)
        return QLabel::sizeHint();
    // The lines are laid out in fractions of a pixel: a pixel more never cuts a
    // text that fits.
    const QMargins margins = contentsMargins();
    const int whole = qCeil(QFontMetricsF(font()).horizontalAdvance(m_full)) + 1;
    return {whole + 2 * margin() + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

QSize CutTextLabel::minimumSizeHint() const
{
    if (!m_asksForWholeWidth)
        return QLabel::minimumSizeHint();
    // Room for the ellipsis at least.
    const QMargins margins = contentsMargins();
    const int ellipsis = qCeil(QFontMetricsF(font()).horizontalAdvance(QChar(0x2026))) + 1;
    return {ellipsis + 2 * margin() + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

int CutTextLabel::heightOfAllLines() const
{
    // Measured as the label measures its own plain text.
    const QString lines = QStringList(m_maximumLines, QStringLiteral("M")).join(u'\n');
    const QRect text = fontMetrics().boundingRect(0, 0, 2000, 2000, int(alignment()), lines);
    const QMargins margins = contentsMargins();
    return text.height() + 2 * margin() + margins.top() + margins.bottom();
}

void CutTextLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    recut();
}

void CutTextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        recut();
}

void CutTextLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    if (m_asksForWholeWidth)
        recut();
}

void CutTextLabel::recut()
{
    // Made but not laid out yet, a label beside others has no width of its own to
    // cut to: it holds the whole text until it shows.
    if (m_asksForWholeWidth && !isVisible()) {
        if (text() != m_full)
            setText(m_full);
        return;
    }
    const int width = contentsRect().width() - 2 * margin();
    const QString shown = LineCut::cut(m_full, font(), width, m_maximumLines);
    if (shown != text())
        setText(shown);
}
