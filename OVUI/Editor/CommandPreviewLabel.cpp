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
constexpr QChar zeroWidthSpace(0x200B);

// The command's arguments as written: split at the spaces between them, never at
// one inside quotes or after a backslash.
QStringList writtenArguments(const QString& command)
{
    QStringList arguments;
    QString current;
    QChar quote;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (quote.isNull() && c == u' ') {
            arguments.append(current);
            current.clear();
            continue;
        }
        current += c;
        if (c == u'\\' && quote != u'\'' && i + 1 < command.size()) {
            current += command.at(++i);
        } else if (quote.isNull() && (c == u'\'' || c == u'"')) {
            quote = c;
        } else if (c == quote) {
            quote = QChar();
        }
    }
    arguments.append(current);
    return arguments;
}

// ssh's options that take the next argument as their value.
bool takesValue(const QString& argument)
{
    static const QString letters = QStringLiteral("BbcDEeFIiJLlmOopQRSWw");
    return argument.size() == 2 && argument.at(0) == u'-' && letters.contains(argument.at(1));
}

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
    // Through the map from what is shown to what was given: the joiners drop out,
    // and the no-break space between an option and its value is the space it was.
    const qsizetype start = selectionStart();
    if (start < 0)
        return QString();
    const qsizetype end = std::min(start + selectedText().size(), m_shownToCommand.size());
    QString selected;
    for (qsizetype i = start; i < end; ++i) {
        if (m_shownToCommand.at(i) >= 0)
            selected += m_command.at(m_shownToCommand.at(i));
    }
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
    const auto fits = [&](const QString& text) { return width > 0 && metrics.horizontalAdvance(text) <= width; };
    QString shown;
    shown.reserve(m_command.size() * 2);
    m_shownToCommand.clear();
    qsizetype at = 0;  // where in the command the next character comes from
    // Shows the next `length` characters of the command; held together, a word
    // joiner goes between every two of them and a space becomes a no-break one
    // (the line breaker breaks after any plain space, joiner or not). An argument
    // wider than a line gets a zero-width space there instead, so that it breaks
    // wherever the line ends rather than running past the label's edge.
    const auto show = [&](qsizetype length, bool held, bool anywhere = false) {
        for (qsizetype i = 0; i < length; ++i, ++at) {
            const QChar c = m_command.at(at);
            if ((held || anywhere) && i > 0 && !c.isLowSurrogate()) {
                shown += held ? wordJoiner : zeroWidthSpace;
                m_shownToCommand.append(-1);
            }
            shown += held && c == u' ' ? QChar(QChar::Nbsp) : c;
            m_shownToCommand.append(at);
        }
    };
    const QStringList arguments = writtenArguments(m_command);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            show(1, false);  // the space between two pieces
        // An option and its value ("-p 2222", "-o Opt=val") are one piece while
        // they fit on a line together; otherwise each argument is one.
        if (takesValue(arguments.at(i)) && i + 1 < arguments.size()) {
            const QString pair = arguments.at(i) + u' ' + arguments.at(i + 1);
            if (fits(pair)) {
                show(pair.size(), true);
                ++i;
                continue;
            }
        }
        const bool whole = fits(arguments.at(i));
        show(arguments.at(i).size(), whole, !whole && width > 0);
    }
    if (shown != text())
        setText(shown);
}
