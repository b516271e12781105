#pragma once

#include "OVEditor/EditorTextMapping.h"

#include <QPlainTextEdit>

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

    // A line break, then the spaces and tabs that start the caret's line up to the
    // caret (only the part left of the caret when it sits inside them).
    void insertNewline();

signals:
    void resized();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The ruler draws beside the visible blocks and sits in the left margin.
    friend class LineNumberRuler;

    const EditorTextMapping* m_mapping = nullptr;
};
