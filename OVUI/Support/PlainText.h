#pragma once

#include <QString>

class QLabel;
class QWidget;

// Text from outside (host names, session and folder names, ssh's prompts, remote
// titles) is shown exactly as written: never guessed as rich text, never read as a
// mnemonic marker.
namespace PlainText {

// For buttons, menu items and check boxes: every '&' is shown as written.
QString mnemonicFree(const QString& text);

// A tool tip that shows the text as written, line breaks kept: Qt guesses rich
// text in tool tips, so outside text is escaped into a small document.
QString toolTip(const QString& text);

// A label that never guesses rich text.
QLabel* label(const QString& text, QWidget* parent);

}  // namespace PlainText
