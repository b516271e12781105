#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// The find bar above the code text: searches as the user types (from where the
// last match began), Return and Shift+Return step to the next and previous match,
// wrapping at the ends, Escape hides the bar and returns to the text.
class EditorFindBar : public QWidget {
    Q_OBJECT
public:
    explicit EditorFindBar(QPlainTextEdit* textView, QWidget* parent = nullptr);

    // Shows the bar with the field selected, seeded from a one-line selection.
    void activate();
    QLineEdit* field() const { return m_field; }

    // Selects the next (or previous) occurrence, case-insensitively; false when
    // there is none.
    bool findNext(bool backwards = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool findFrom(int position, bool backwards);

    QPlainTextEdit* m_textView;
    QLineEdit* m_field;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
};
