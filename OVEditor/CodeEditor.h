#pragma once

#include "OVEditor/EditorTextMapping.h"
#include "OVEditor/Syntax/SyntaxHighlighter.h"
#include "OVEditor/Syntax/SyntaxLanguage.h"

#include "OVPlatform/Core/Cancellation.h"

#include <QFont>
#include <QTextBlock>
#include <QTimer>
#include <QTextCharFormat>
#include <QWidget>

#include <array>
#include <optional>

#include <QCoroTask>

#include <functional>
#include <vector>

class CodeTextView;
class QAction;
class EditorFindBar;
class LineNumberRuler;

// The plain-text code editor: a text view with a line-number ruler, a find bar,
// undo, and syntax colours that are never part of the text.
//
// Colours are layout formats of the document's blocks, so colouring makes no undo
// step and no edit. Tokenizing runs on the worker pool on a snapshot of the text,
// 120 ms after the last edit (at once after a load or a language change); its
// result is applied only to the text version it was computed for, and a newer edit
// or load cancels the running job, so typing in a large file never queues stale
// work.
//
// string() gives back exactly the text given to setString(): CR, CRLF, U+2028,
// U+2029 and no-break spaces included (see EditorTextMapping). Positions in the
// callbacks are UTF-16 offsets of the document.
//
// Main thread only. Knows nothing of files, SFTP or windows.
class CodeEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int editDebounceMs = 120;

    CodeEditor(SyntaxLanguage language, const QFont& font, QWidget* parent = nullptr);
    ~CodeEditor() override;

    CodeTextView* textView() const { return m_textView; }
    LineNumberRuler* ruler() const { return m_ruler; }
    EditorFindBar* findBar() const { return m_findBar; }
    // Find (Ctrl+F while the keyboard is in the editor), for a window's Edit menu
    // to show with its key: a second action on the same key would make it
    // ambiguous.
    QAction* findAction() const { return m_findAction; }

    // After each edit of the characters by the user.
    std::function<void()> onTextChange;
    // After each change of the selection: the 1-based line and UTF-16 column of
    // the selection's start.
    std::function<void(int line, int column)> onCaretChange;

    SyntaxLanguage language() const { return m_language; }
    // A different language recolours at once; the same one does nothing.
    void setLanguage(SyntaxLanguage language);

    void setEditorFont(const QFont& font);

    void setWrapsLines(bool wraps);

    // Texts longer than this (in UTF-16 units) are shown without colours.
    void setHighlightLimit(qsizetype limit) { m_highlightLimit = limit; }

    // The exact text.
    QString string() const;
    // Replaces the whole text as a load: undo forgotten, caret at the start, no
    // onTextChange, coloured without waiting. Returns false (and changes nothing)
    // for a text the document cannot hold exactly (see EditorTextMapping::forText).
    bool setString(const QString& text);
    static bool canHold(const QString& text);

    // Counts loads and edits of the characters.
    quint64 textVersion() const { return m_textVersion; }
    // True from a schedule until its result is applied or dropped.
    bool isHighlightPending() const { return m_highlightPending; }
    // How many colouring results were applied; for tests and measurements.
    int appliedHighlightCount() const { return m_appliedCount; }

    void focus();
    void showFindBar();

signals:
    // Colours of this text version are on screen.
    void highlightApplied(quint64 version);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyFont();
    void applyWrapping();
    void applyColors();
    void reportCaret();
    void documentContentsChanged(int position, int removed, int added);
    // Without a text, the document's own is tokenized when the delay has passed.
    void scheduleHighlight(int delayMs, const QString& documentText = QString());
    void startHighlight(const QString& documentText = QString());
    void apply(std::vector<SyntaxToken> tokens);
    // Gives the blocks in view the colours of the current tokens; the others get
    // theirs when they come into view, so a recolouring costs the GUI thread only
    // the visible lines, however long the file.
    void colorVisibleBlocks();
    void keepGlyphsOfVisibleBlocks(const QTextBlock& first, const QTextBlock& last);
    // Builds the layout objects of the lines a slice at a time while the editor is idle.
    void prepareLineLayouts();
    static QCoro::Task<std::optional<QString>> copyDocumentText(QPointer<CodeEditor> editor, quint64 version,
                                                                CancellationToken cancel);
    // Without a text, copies the document's own first.
    static QCoro::Task<void> highlightInBackground(QPointer<CodeEditor> editor, quint64 version, QString raw,
                                                   EditorTextMapping mapping, SyntaxHighlighter highlighter,
                                                   CancellationToken cancel);

    CodeTextView* m_textView;
    LineNumberRuler* m_ruler;
    EditorFindBar* m_findBar;
    QAction* m_findAction = nullptr;
    SyntaxLanguage m_language;
    QFont m_font;
    bool m_wrapsLines = false;
    qsizetype m_highlightLimit = 3000000;
    SyntaxHighlighter m_highlighter;
    EditorTextMapping m_mapping;
    quint64 m_textVersion = 0;
    bool m_isLoading = false;
    bool m_applyingColors = false;
    bool m_highlightPending = false;
    int m_appliedCount = 0;
    QTimer m_debounce;
    QTimer m_layoutPreparation;
    int m_preparedBlocks = 0;
    std::shared_ptr<CancellationSource> m_highlightCancel;
    // The tokens of text version m_tokensVersion; blocks whose user state holds
    // m_colorGeneration show them. A new result or appearance is a new generation.
    std::vector<SyntaxToken> m_tokens;
    quint64 m_tokensVersion = 0;
    int m_colorGeneration = 1;
    bool m_coloredDark = false;
    // The blocks (by number) that kept their shaped glyphs at the last paint, and
    // the block count then.
    int m_glyphsFrom = -1;
    int m_glyphsTo = -1;
    int m_glyphsBlockCount = 0;
    std::array<QTextCharFormat, allTokenKinds.size()> m_formats;
};
