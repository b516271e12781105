#include "OVUI/Editor/CommandPreviewLabel.h"

#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

namespace {

constexpr QChar wordJoiner(0x2060);

}  // namespace

CommandPreviewLabel::CommandPreviewLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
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

QString CommandPreviewLabel::selectedCommand() const
{
    QString selected = selectedText();
    selected.remove(wordJoiner);
    return selected;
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

void CommandPreviewLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        QApplication::clipboard()->setText(selectedCommand());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CommandPreviewLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    QClipboard* clipboard = QApplication::clipboard();
    if (hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedCommand(), QClipboard::Selection);
}

void CommandPreviewLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(PlainText::mnemonicFree(L(QStringLiteral("Copy"))));
    copy->setEnabled(hasSelectedText());
    QAction* all = menu.addAction(PlainText::mnemonicFree(L(QStringLiteral("Select All"))));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy)
        QApplication::clipboard()->setText(selectedCommand());
    else if (chosen == all)
        setSelection(0, int(text().size()));
}

void CommandPreviewLabel::rebuild()
{
    const QFontMetrics metrics(font());
    const int width = contentsRect().width() - 2 * margin() - 2 * std::max(indent(), 0);
    QString shown;
    shown.reserve(m_command.size() * 2);
    qsizetype start = 0;
    while (start < m_command.size()) {
        qsizetype end = m_command.indexOf(u' ', start);
        if (end < 0)
            end = m_command.size();
        const QString argument = m_command.mid(start, end - start);
        if (width > 0 && metrics.horizontalAdvance(argument) <= width) {
            for (qsizetype i = 0; i < argument.size(); ++i) {
                if (i > 0 && !argument.at(i).isLowSurrogate())
                    shown += wordJoiner;
                shown += argument.at(i);
            }
        } else {
            shown += argument;
        }
        if (end < m_command.size())
            shown += u' ';
        start = end + 1;
    }
    if (shown != text())
        setText(shown);
}
