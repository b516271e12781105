#pragma once

#include "OVEditor/EditorTextMapping.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <functional>
#include <utility>

// The text view of the code editor. Typed text is never altered: Return (with
// or without Shift) inserts a plain line break followed by the blanks left of the
// caret, and what is pasted or copied passes through the editor's text mapping, so
// CR and the other characters the document would not keep survive a round trip
// through the clipboard.
class CodeTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeTextView(QWidget* parent = nullptr);

    // The mapping of the text now loaded; the editor owns it.
    void setTextMapping(const EditorTextMapping* mapping) { m_mapping = mapping; }

    // Called at the start of every paint, before any block is drawn.
    std::function<void()> beforePaint;

    // The blocks from the first one in view to the last one in view.
    std::pair<QTextBlock, QTextBlock> visibleBlocks() const;

    // A line break, then the spaces and tabs that start the caret's line up to the
    // caret (only the part left of the caret when it sits inside them).
    void insertNewline();

    // Before a load of `lines` lines: shows the vertical scroll bar at once when they
    // will not fit, so the viewport has its final width when the text goes in (a
    // later change of the width lays every line out again). Returns whether it did;
    // releaseVerticalScrollBar() then hands the bar back to the view, which keeps it.
    bool reserveVerticalScrollBar(int lines);
    void releaseVerticalScrollBar();

    // Replaces the whole text as setPlainText does (undo forgotten, caret at the
    // start), leaving the layout's record of the widest line where no edit of a line
    // narrower than the view can reach it (see the definition).
    void loadText(const QString& text);

signals:
    void resized();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The ruler draws beside the visible blocks and sits in the left margin.
    friend class LineNumberRuler;

    const EditorTextMapping* m_mapping = nullptr;
};
