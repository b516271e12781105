/*
 * A search bar bound to one plain-text view: typing in its field searches again from the start of
 * the current match, while the arrow buttons and Return or Shift+Return step forward from the
 * selection's end or back from its start. Each search wraps once to the other end of the document
 * before giving up. Every hit becomes the view's selection, so the view's cursor is the only
 * record of where the last match lies.
 */
#include "OVEditor/EditorFindBar.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

EditorFindBar::EditorFindBar(QPlainTextEdit* textView, QWidget* parent)
    : QWidget(parent), m_textView(textView), m_field(new QLineEdit(this)), m_previous(new QToolButton(this)),
      m_next(new QToolButton(this)), m_close(new QToolButton(this))
{
    m_field->setClearButtonEnabled(true);
    // The filter lets eventFilter take Return and Escape before the line edit handles them.
    m_field->installEventFilter(this);
    m_previous->setArrowType(Qt::UpArrow);
    m_next->setArrowType(Qt::DownArrow);
    m_close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_close->setAutoRaise(true);
    L10nFollow::follow(this, [this] {
        m_field->setPlaceholderText(L(QStringLiteral("Find")));
        m_previous->setToolTip(L(QStringLiteral("Previous Match (⇧↩)")));
        m_next->setToolTip(L(QStringLiteral("Next Match (↩)")));
        m_close->setToolTip(L(QStringLiteral("Close Search (Esc)")));
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    layout->setSpacing(4);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_previous);
    layout->addWidget(m_next);
    layout->addWidget(m_close);

    // textEdited fires only on user edits, so the setText in activate() starts no search.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        // Incremental: search again from where the current match begins, so the
        // match grows with the typed text instead of jumping ahead.
        findFrom(m_textView->textCursor().selectionStart(), false);
    });
    connect(m_previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(m_next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(m_close, &QToolButton::clicked, this, [this] {
        hide();
        m_textView->setFocus();
    });
}

void EditorFindBar::activate()
{
    const QString selected = m_textView->textCursor().selectedText();
    // A selection that spans blocks holds U+2029 and cannot be typed into a one-line field, so
    // such a selection leaves the field as it was.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        m_field->setText(selected);
    show();
    m_field->setFocus();
    m_field->selectAll();
}

bool EditorFindBar::findNext(bool backwards)
{
    const QTextCursor cursor = m_textView->textCursor();
    // Forward starts at the selection's end so the current match is not found again: with a match
    // at 10 to 14, the search begins at 14.
    return findFrom(backwards ? cursor.selectionStart() : cursor.selectionEnd(), backwards);
}

bool EditorFindBar::findFrom(int position, bool backwards)
{
    const QString needle = m_field->text();
    if (needle.isEmpty())
        return false;
    QTextDocument* document = m_textView->document();
    // No case flag is passed, so the document's find ignores case.
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor from(document);
    from.setPosition(position);
    QTextCursor found = document->find(needle, from, flags);
    // The retry from the far end covers the whole document, so a false return means the needle
    // occurs nowhere.
    if (found.isNull()) {
        QTextCursor wrapped(document);
        wrapped.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        found = document->find(needle, wrapped, flags);
    }
    if (found.isNull())
        return false;
    m_textView->setTextCursor(found);
    m_textView->ensureCursorVisible();
    return true;
}

bool EditorFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            hide();
            m_textView->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
