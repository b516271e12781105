#pragma once

#include "OVEditor/Syntax/SyntaxLanguage.h"

#include <QWidget>

#include <functional>

class BusySpinner;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The strip under a remote editor window's text: a message (load and save
// progress, the file's permissions), the caret position, the "Wrap" checkbox and
// the language pop-up; while the owner waits for the server, a spinner and a
// Cancel button before the message. The owner writes the labels and picks the
// language; the bar reports only what the user chooses. Every text follows a
// language switch.
class EditorStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorStatusBar(QWidget* parent = nullptr);

    // Called when the user picks a language or toggles the checkbox; selecting an
    // entry from code calls nothing.
    std::function<void(SyntaxLanguage)> onLanguageChange;
    std::function<void(bool)> onWrapChange;
    // Called when the user clicks Cancel during a wait.
    std::function<void()> onCancel;

    // Makes the message again in the language of the moment.
    using MessageText = std::function<QString()>;

    QString message() const;
    // Cut at its end when the bar is narrow; the other controls keep their size.
    // A plain message (file permissions, an error already worded) stays as given;
    // one made by `text` is made again after a language switch.
    void setMessage(const QString& message);
    void setMessage(MessageText text);
    QString caret() const;
    void setCaret(int line, int column);
    void selectLanguage(SyntaxLanguage language);
    // Shows or hides the spinner and the Cancel button.
    void setWaiting(bool waiting);
    bool isWaiting() const { return m_waiting; }

    QLabel* messageLabel() const;
    QLabel* caretLabel() const { return m_caret; }
    QCheckBox* wrapBox() const { return m_wrap; }
    QComboBox* languageBox() const { return m_language; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void retranslate();

    class ElidedLabel;
    BusySpinner* m_spinner;
    QPushButton* m_cancel;
    ElidedLabel* m_message;
    QLabel* m_caret;
    QCheckBox* m_wrap;
    QComboBox* m_language;
    MessageText m_messageText;
    int m_line = 1;
    int m_column = 1;
    bool m_waiting = false;
};
