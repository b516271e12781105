#pragma once

#include <QFont>
#include <QHash>
#include <QPointer>
#include <QStaticText>
#include <QWidget>

class CodeTextView;

// The strip of line numbers left of a code text view. Lines are the document's
// blocks, which in the code editor end only at a line feed (see
// EditorTextMapping), so a CR does not start a line and a CRLF pair starts one.
// Only the visible lines are drawn, each number right-aligned and centred on the
// first visual line of its line; wrapped continuations carry no number. The
// numbers in view are kept shaped between paints, and a repaint of part of the text
// repaints only the same rows of the ruler, so typing costs the ruler next to
// nothing.
class LineNumberRuler : public QWidget {
    Q_OBJECT
public:
    // Places itself in the left viewport margin of `textView`, which it follows
    // while scrolling. Main thread only.
    explicit LineNumberRuler(CodeTextView* textView);

    QFont numberFont() const { return m_font; }
    // Followed by refresh().
    void setNumberFont(const QFont& font);

    // After every load and every edit of the characters.
    void textDidChange();
    // Before a load of a text of `lines` lines: takes its width while the view still
    // holds the old text, so the new one is not laid out twice.
    void expectLineCount(int lines);
    // Recomputes the thickness for the line count last reported and redraws.
    void refresh();

    // The 1-based line holding a document position; past the end, the last line.
    int lineNumber(qsizetype offset) const;
    int lineCount() const;
    int ruleThickness() const { return m_thickness; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateThickness(int lines);
    void placeInMargin();
    void textViewUpdated(const QRect& rect, int dy);
    const QStaticText& label(int number);

    QPointer<CodeTextView> m_textView;
    QFont m_font;
    qreal m_digitWidth = 0;  // of "8" in m_font
    int m_thickness = 36;
    int m_lineCount = 1;
    // The shaped numbers of the last paint, and those of the paint under way; the
    // ones that left the view are dropped, so the cache never outgrows the view.
    QHash<int, QStaticText> m_labels;
    QHash<int, QStaticText> m_paintedLabels;
};
