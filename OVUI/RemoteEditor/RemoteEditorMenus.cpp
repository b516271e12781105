/*
 * Builds a File and an Edit menu on the window's menu bar. Each title is a function that
 * L10nFollow runs again whenever the language changes, with mnemonics removed. Save and Close go
 * to the given callback and to the window's close(); the Edit items call the text view's own
 * slots, and their enabled states are worked out afresh each time Edit opens.
 */
#include "OVUI/RemoteEditor/RemoteEditorMenus.h"

#include "OVEditor/CodeEditor.h"
#include "OVEditor/CodeTextView.h"
#include "OVUI/Support/PlainText.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <utility>

namespace {

using Text = std::function<QString()>;

// The action is owned by the menu, and its title is a function, not a string, so each language
// switch words it anew.
QAction* addAction(QMenu* menu, Text title, QList<QKeySequence> keys)
{
    auto* action = new QAction(menu);
    action->setShortcuts(std::move(keys));
    L10nFollow::follow(action,
                       [action, title = std::move(title)] { action->setText(PlainText::mnemonicFree(title())); });
    menu->addAction(action);
    return action;
}

QMenu* addMenu(QMenuBar* bar, Text title)
{
    auto* menu = new QMenu(bar);
    L10nFollow::follow(menu, [menu, title = std::move(title)] { menu->setTitle(PlainText::mnemonicFree(title())); });
    bar->addMenu(menu);
    return menu;
}

}  // namespace

namespace RemoteEditorMenus {

void install(QMainWindow* window, CodeEditor* editor, std::function<void()> save)
{
    QMenuBar* bar = window->menuBar();
    // Menu titles carry no mnemonics, as the main window's: the keys are the chords.
    QMenu* file = addMenu(bar, [] { return L(QStringLiteral("File")); });
    QAction* saveAction = addAction(file, [] { return L(QStringLiteral("Save")); },
                                    {QKeySequence::Save, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)});
    // The window is the connection's context, so triggering ends with the window, and the moved
    // callback lives in the lambda.
    QObject::connect(saveAction, &QAction::triggered, window, [save = std::move(save)] { save(); });
    file->addSeparator();
    QAction* close = addAction(file, [] { return L(QStringLiteral("Close")); },
                               {QKeySequence::Close, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)});
    // Going through close() means the window's own close handling decides whether it really
    // closes.
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);

    // The text view takes its own editing keys while it has the keyboard; the
    // menu's items act on it from anywhere in the window.
    CodeTextView* text = editor->textView();
    QMenu* edit = addMenu(bar, [] { return L(QStringLiteral("Edit")); });
    QAction* undo = addAction(edit, [] { return L(QStringLiteral("Undo")); }, {QKeySequence::Undo});
    // The text view is the context of each Edit connection, so the items act on it even when the
    // keyboard focus is elsewhere in the window.
    QObject::connect(undo, &QAction::triggered, text, &QPlainTextEdit::undo);
    QAction* redo = addAction(edit, [] { return L(QStringLiteral("Redo")); }, {QKeySequence::Redo});
    QObject::connect(redo, &QAction::triggered, text, &QPlainTextEdit::redo);
    edit->addSeparator();
    QAction* cut = addAction(edit, [] { return L(QStringLiteral("Cut")); }, {QKeySequence::Cut});
    QObject::connect(cut, &QAction::triggered, text, &QPlainTextEdit::cut);
    QAction* copy = addAction(edit, [] { return L(QStringLiteral("Copy")); }, {QKeySequence::Copy});
    QObject::connect(copy, &QAction::triggered, text, &QPlainTextEdit::copy);
    QAction* paste = addAction(edit, [] { return L(QStringLiteral("Paste")); }, {QKeySequence::Paste});
    QObject::connect(paste, &QAction::triggered, text, &QPlainTextEdit::paste);
    QAction* selectAll = addAction(edit, [] { return L(QStringLiteral("Select All")); }, {QKeySequence::SelectAll});
    QObject::connect(selectAll, &QAction::triggered, text, &QPlainTextEdit::selectAll);
    edit->addSeparator();
    // The editor's own Find, so its key stays one action's.
    QAction* find = editor->findAction();
    // The editor owns this action; only its text is set here, following the language in the same
    // way.
    L10nFollow::follow(find, [find] { find->setText(PlainText::mnemonicFree(L(QStringLiteral("Find…")))); });
    edit->addAction(find);

    // What cannot be done now is greyed, as the text view would ignore it.
    const auto refresh = [text, undo, redo, cut, copy, paste] {
        const bool editable = !text->isReadOnly();
        const bool selected = text->textCursor().hasSelection();
        // Undo and redo need a writable view and a step on the document's stack.
        undo->setEnabled(editable && text->document()->isUndoAvailable());
        redo->setEnabled(editable && text->document()->isRedoAvailable());
        cut->setEnabled(editable && selected);
        // Copy needs only a selection, so it works in a read-only view.
        copy->setEnabled(selected);
        paste->setEnabled(editable);
    };
    // States are computed only when the menu opens, not as the text or the selection change.
    QObject::connect(edit, &QMenu::aboutToShow, edit, refresh);
}

}  // namespace RemoteEditorMenus
