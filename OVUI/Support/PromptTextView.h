#pragma once

#include <QString>
#include <QTextEdit>

class QMimeData;

// Text from the other side of a question (ssh's prompt, with whatever the server's
// sign-in modules add to it), shown whole in a bounded place: plain text, selectable,
// wrapped at word boundaries and, where a word is wider than the line, anywhere;
// taller than its place, it scrolls. A key fingerprint ("SHA256:…", "MD5:…") is one
// monospaced run that never breaks across lines. What is copied is the text as
// given.
class PromptTextView : public QTextEdit {
public:
    explicit PromptTextView(QWidget* parent = nullptr);

    void setPromptText(const QString& text);
    QString promptText() const { return m_text; }

    // The width of its widest line unwrapped, and of its widest line that holds a
    // fingerprint, which should not wrap, both without the frame.
    int naturalWidth() const;
    int widestFingerprintLine() const;
    // The height it needs to show all of its text at `width` (the view's own
    // width, frame included).
    int heightForViewWidth(int width) const;

    // What a copy of the current selection puts on the clipboard.
    QString selectedPromptText() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    QString m_text;
    int m_fingerprintLine = 0;
};
