#include "OVUI/Editor/CommandPreviewLabel.h"

#include <QEvent>
#include <QFontMetrics>

CommandPreviewLabel::CommandPreviewLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    // Its arguments must not widen the sheet: the layout gives the width, and an
    // argument wider than that may break anywhere.
    setMinimumWidth(1);
}

void CommandPreviewLabel::setCommand(const QString& command)
{
    if (command == m_command && !text().isEmpty())
        return;
    m_command = command;
    rebuild();
}

void CommandPreviewLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    rebuild();
}

void CommandPreviewLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        rebuild();
}

void CommandPreviewLabel::rebuild()
{
    // Every character of the command is escaped: it holds the user's host, user
    // and options, which must show as written.
    const QFontMetrics metrics(font());
    const int width = contentsRect().width() - 2 * margin() - 2 * indent();
    QString html;
    qsizetype start = 0;
    while (start < m_command.size()) {
        const bool blank = m_command.at(start) == u' ';
        qsizetype end = start;
        while (end < m_command.size() && (m_command.at(end) == u' ') == blank)
            ++end;
        const QString run = m_command.mid(start, end - start);
        if (blank && run.size() == 1) {
            html += u' ';  // where a line may end
        } else if (blank || width <= 0 || metrics.horizontalAdvance(run) <= width) {
            html += QStringLiteral("<span style=\"white-space:pre\">") + run.toHtmlEscaped()
                    + QStringLiteral("</span>");
        } else {
            html += run.toHtmlEscaped();
        }
        start = end;
    }
    if (html != text())
        setText(html);
}
