#pragma once

#include "OVSSH/AskpassBroker.h"
#include "OVUI/Model/AskpassPresenter.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class PromptTextView;
class QBoxLayout;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// One question from ssh shown as a dialog: the message, ssh's own prompt (always
// as plain text: it comes from the remote side and the user's config), and the
// field and buttons the question's kind needs. The first button answers; every
// other way of closing it (the second button, Escape, the window's close button)
// declines.
class AskpassDialog : public AskpassQuestionDialog {
    Q_OBJECT
public:
    explicit AskpassDialog(const AskpassQuestion& question, QWidget* parent = nullptr);

    // The answer the dialog gave when it was closed; none when declined or still open.
    std::optional<AskpassAnswer> answer() const override;

    QLabel* messageLabel() const { return m_message; }
    // ssh's prompt as shown: wrapped, scrolling when tall, fingerprints on one line.
    PromptTextView* informativeView() const { return m_informative; }
    QLineEdit* field() const { return m_field; }               // none for confirmations and notices
    QCheckBox* saveCheckBox() const { return m_save; }         // only when saving is offered
    QList<QPushButton*> buttons() const { return m_buttons; }  // in order, the first answers

    // What the window installs in its askpass presenter: these dialogs.
    static AskpassPresenter::DialogMaker maker();

    // The texts the dialog shows for a question, before any widget is made.
    static QString messageText(const AskpassQuestion& question);
    // The window's title: the account or session it signs in to.
    static QString titleText(const AskpassQuestion& question);
    static QString informativeText(const AskpassQuestion& question);

private:
    void fitToScreen(QBoxLayout* outer);

    QLabel* m_message = nullptr;
    PromptTextView* m_informative = nullptr;
    QLineEdit* m_field = nullptr;
    QCheckBox* m_save = nullptr;
    QList<QPushButton*> m_buttons;
};
