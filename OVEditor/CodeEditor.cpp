#include "OVEditor/CodeEditor.h"

#include "OVEditor/CodeTextView.h"
#include "OVEditor/CodeTheme.h"
#include "OVEditor/EditorFindBar.h"
#include "OVEditor/LineNumberRuler.h"

#include "OVPlatform/Core/TimerWait.h"
#include "OVPlatform/Core/WorkerPool.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

CodeEditor::CodeEditor(SyntaxLanguage language, const QFont& font, QWidget* parent)
    : QWidget(parent), m_textView(new CodeTextView(this)), m_ruler(new LineNumberRuler(m_textView)),
      m_findBar(new EditorFindBar(m_textView, this)), m_language(language), m_font(font), m_highlighter(language),
      m_mapping(*EditorTextMapping::forText(QString()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findBar);
    layout->addWidget(m_textView, 1);
    m_findBar->hide();

    m_textView->setTextMapping(&m_mapping);
    m_textView->beforePaint = [this] { colorVisibleBlocks(); };
    m_textView->setUndoRedoEnabled(true);
    m_textView->document()->setDocumentMargin(5);
    m_textView->setCenterOnScroll(false);

    m_findAction = new QAction(this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_findAction, &QAction::triggered, this, &CodeEditor::showFindBar);
    addAction(m_findAction);
    auto* findNext = new QAction(this);
    findNext->setShortcut(QKeySequence::FindNext);
    findNext->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(findNext, &QAction::triggered, this, [this] { m_findBar->findNext(false); });
    addAction(findNext);

    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    connect(&m_debounce, &QTimer::timeout, this, [this] { startHighlight(); });
    m_layoutPreparation.setSingleShot(true);
    connect(&m_layoutPreparation, &QTimer::timeout, this, &CodeEditor::prepareLineLayouts);

    connect(m_textView->document(), &QTextDocument::contentsChange, this, &CodeEditor::documentContentsChanged);
    connect(m_textView, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditor::reportCaret);
    connect(m_textView, &QPlainTextEdit::selectionChanged, this, &CodeEditor::reportCaret);
    connect(m_textView, &CodeTextView::resized, m_ruler, &LineNumberRuler::refresh);

    applyColors();
    applyFont();
    applyWrapping();
}

CodeEditor::~CodeEditor()
{
    if (m_highlightCancel)
        m_highlightCancel->cancel();
}

void CodeEditor::setLanguage(SyntaxLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    m_highlighter = SyntaxHighlighter(language);
    scheduleHighlight(0);
}

void CodeEditor::setEditorFont(const QFont& font)
{
    m_font = font;
    applyFont();
}

void CodeEditor::setWrapsLines(bool wraps)
{
    m_wrapsLines = wraps;
    applyWrapping();
}

void CodeEditor::applyFont()
{
    m_textView->setFont(m_font);
    m_textView->document()->setDefaultFont(m_font);
    // Tabs advance to the next multiple of four space widths.
    m_textView->setTabStopDistance(4 * QFontMetricsF(m_font).horizontalAdvance(QLatin1Char(' ')));
    QFont rulerFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    rulerFont.setPointSizeF(std::max(m_font.pointSizeF() - 2, 9.0));
    m_ruler->setNumberFont(rulerFont);
}

void CodeEditor::applyWrapping()
{
    if (m_wrapsLines) {
        m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_textView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    } else {
        m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    m_ruler->refresh();
}

void CodeEditor::applyColors()
{
    QPalette palette = m_textView->palette();
    const QPalette own = this->palette();
    const QColor background = CodeTheme::background().resolve(own);
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Text, CodeTheme::text(own));
    m_textView->setPalette(palette);
    m_ruler->update();
    if (CodeTheme::isDark(own) != m_coloredDark && m_tokensVersion == m_textVersion) {
        std::vector<SyntaxToken> tokens = m_tokens;
        apply(std::move(tokens));
    }
}

void CodeEditor::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

bool CodeEditor::canHold(const QString& text)
{
    return EditorTextMapping::forText(text).has_value();
}

QString CodeEditor::string() const
{
    return m_mapping.fromDocument(m_textView->document()->toRawText());
}

bool CodeEditor::setString(const QString& text)
{
    std::optional<EditorTextMapping> mapping = EditorTextMapping::forText(text);
    if (!mapping)
        return false;
    m_isLoading = true;
    m_mapping = *mapping;
    m_tokens.clear();
    m_tokensVersion = 0;
    m_glyphsFrom = -1;
    ++m_textVersion;
    const QString documentText = m_mapping.toDocument(text);
    // Tokenizing starts before the document is built from the same text, so the
    // two run side by side and a large file is coloured soon after it shows. A
    // text too long for colours is answered at once, so only once it is in place.
    const bool colours = text.size() <= m_highlightLimit;
    if (colours)
        scheduleHighlight(0, documentText);
    // The view takes the width the new text needs before the text goes in: the
    // ruler's for its line count, and the vertical scroll bar when the lines will
    // not fit. A later change of the viewport's width would lay out every line of it
    // again (and build a layout for each), which on a large file costs as much as
    // the load itself.
    const int lines = int(std::min<qsizetype>(documentText.count(u'\n') + 1, std::numeric_limits<int>::max()));
    m_ruler->expectLineCount(lines);
    const bool showsScrollBar = m_textView->reserveVerticalScrollBar(lines);
    // The load also forgets the undo history and puts the caret at the start.
    m_textView->loadText(documentText);
    if (showsScrollBar)
        m_textView->releaseVerticalScrollBar();
    m_textView->verticalScrollBar()->setValue(0);
    m_textView->horizontalScrollBar()->setValue(0);
    m_ruler->textDidChange();
    if (!colours)
        scheduleHighlight(0);
    m_preparedBlocks = 0;
    m_layoutPreparation.start(0);
    m_isLoading = false;
    return true;
}

void CodeEditor::prepareLineLayouts()
{
    // Qt's plain-text layout measures every line again whenever the line it holds as
    // the widest gets narrower (a Return or Backspace in it), and builds a layout
    // object for each line that has none. A load lays only the lines in view out, so
    // without this the first such keystroke in a large file would build hundreds of
    // thousands of them at once. Slices of 2 ms keep typing responsive meanwhile; an
    // edit that moves the lines only makes a slice look at some twice or skip some,
    // which the layout then builds when it needs them.
    QElapsedTimer slice;
    slice.start();
    QTextBlock block = m_textView->document()->findBlockByNumber(m_preparedBlocks);
    for (int count = 1; block.isValid(); block = block.next(), ++count) {
        block.layout();
        ++m_preparedBlocks;
        if (count % 256 == 0 && slice.nsecsElapsed() > 2'000'000)
            break;
    }
    if (block.isValid())
        m_layoutPreparation.start(0);
}

void CodeEditor::focus()
{
    if (m_textView->window()->isVisible())
        m_textView->setFocus();
}

void CodeEditor::showFindBar()
{
    m_findBar->activate();
}

void CodeEditor::documentContentsChanged(int, int removed, int added)
{
    // Colour formats and restyling report themselves as changes too.
    if (m_isLoading || m_applyingColors || (removed == 0 && added == 0))
        return;
    ++m_textVersion;
    m_ruler->textDidChange();
    scheduleHighlight(editDebounceMs);
    if (onTextChange)
        onTextChange();
}

void CodeEditor::reportCaret()
{
    if (!onCaretChange)
        return;
    const QTextCursor cursor = m_textView->textCursor();
    const int length = m_textView->document()->characterCount() - 1;
    const int offset = std::min(cursor.selectionStart(), length);
    const QTextBlock block = m_textView->document()->findBlock(offset);
    onCaretChange(block.blockNumber() + 1, offset - block.position() + 1);
}

void CodeEditor::scheduleHighlight(int delayMs, const QString& documentText)
{
    if (m_highlightCancel)
        m_highlightCancel->cancel();
    m_highlightCancel = std::make_shared<CancellationSource>();
    m_highlightPending = true;
    m_debounce.stop();
    if (delayMs > 0)
        m_debounce.start(delayMs);
    else
        startHighlight(documentText);
}

void CodeEditor::startHighlight(const QString& documentText)
{
    qsizetype length = 0;
    if (documentText.isNull()) {
        // The document knows its length without a copy of its text: a text too long
        // for colours is never copied, which on a file of millions of characters would
        // stall the GUI thread at every pause in typing.
        QTextDocument* document = m_textView->document();
        length = m_mapping.exactLength(document->characterCount() - 1, document->blockCount());
    } else {
        length = m_mapping.exactLength(documentText.size(),
                                       m_mapping.crlfLines() ? int(documentText.count(u'\n')) + 1 : 1);
    }
    if (length > m_highlightLimit) {
        apply({});
        return;
    }
    QCoro::Task<void> running = highlightInBackground(QPointer<CodeEditor>(this), m_textVersion, documentText,
                                                      m_mapping, m_highlighter, m_highlightCancel->token());
    Q_UNUSED(running);  // runs on by itself; it checks the editor and the version when it resumes
}

QCoro::Task<std::optional<QString>> CodeEditor::copyDocumentText(QPointer<CodeEditor> editor, quint64 version,
                                                                 CancellationToken cancel)
{
    // A slice at a time, with the event loop running between slices: the whole text
    // of a large file in one go would hold the GUI thread for milliseconds at every
    // pause in typing. An edit meanwhile cancels the copy (a new one follows it).
    constexpr int slice = 256 * 1024;
    QString raw;
    for (int from = 0;;) {
        if (!editor || cancel.isCancelled() || version != editor->m_textVersion)
            co_return std::nullopt;
        QTextDocument* document = editor->m_textView->document();
        const int length = document->characterCount() - 1;  // without the last block's end
        if (length <= slice)
            co_return document->toRawText();
        if (from == 0)
            raw.reserve(length);
        // Selected text is the document's own characters, block ends as U+2029, as
        // in its raw text.
        QTextCursor cursor(document);
        cursor.setPosition(from);
        cursor.setPosition(std::min(from + slice, length), QTextCursor::KeepAnchor);
        raw += cursor.selectedText();
        from += slice;
        if (from >= length)
            co_return raw;
        auto yielding = TimerWait::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(yielding);
    }
}

QCoro::Task<void> CodeEditor::highlightInBackground(QPointer<CodeEditor> editor, quint64 version, QString raw,
                                                    EditorTextMapping mapping, SyntaxHighlighter highlighter,
                                                    CancellationToken cancel)
{
    if (raw.isNull()) {
        auto copying = copyDocumentText(editor, version, cancel);
        std::optional<QString> copied = co_await std::move(copying);
        if (!copied)
            co_return;
        raw = std::move(*copied);
    }
    std::vector<SyntaxToken> tokens;
    // A named local: GCC 12 mishandles lambda temporaries inside a co_await.
    auto tokenize = [raw = std::move(raw), mapping, highlighter, cancel]() mutable {
        // The highlighter reads CR where the document holds its stand-in.
        mapping.restoreInPlace(raw);
        return highlighter.tokens(raw, &cancel);
    };
    try {
        tokens = co_await WorkerPool::run(std::move(tokenize));
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception&) {
        co_return;
    }
    if (!editor || cancel.isCancelled() || version != editor->m_textVersion)
        co_return;
    editor->apply(std::move(tokens));
}

void CodeEditor::apply(std::vector<SyntaxToken> tokens)
{
    const bool dark = CodeTheme::isDark(palette());
    for (const TokenKind kind : allTokenKinds)
        m_formats[size_t(kind)].setForeground(CodeTheme::color(kind).resolve(dark));
    m_tokens = std::move(tokens);
    m_tokensVersion = m_textVersion;
    m_coloredDark = dark;
    // Generations count up from 1; a block's user state starts at -1.
    m_colorGeneration = m_colorGeneration == std::numeric_limits<int>::max() ? 1 : m_colorGeneration + 1;
    m_highlightPending = false;
    ++m_appliedCount;
    // Only the lines whose colours changed are laid out and repainted: a recolouring
    // that changes nothing in view (most of those after a keystroke, every one of a
    // text too long for colours) costs no paint.
    colorVisibleBlocks();
    emit highlightApplied(m_textVersion);
}

void CodeEditor::colorVisibleBlocks()
{
    const auto [first, last] = m_textView->visibleBlocks();
    keepGlyphsOfVisibleBlocks(first, last);
    // Tokens of an older text would land on the wrong characters; the blocks keep
    // what they show until the recolouring of the new text arrives.
    if (m_tokensVersion != m_textVersion)
        return;
    QTextDocument* document = m_textView->document();
    const qsizetype length = document->characterCount() - 1;
    // Blocks whose colours did not change keep their layout; each run of changed
    // ones is laid out again once. New formats are only noted by the document, so
    // every run is announced before anything else can edit the text.
    int changedFrom = -1;
    int changedTo = -1;
    const auto layOutChanged = [&] {
        if (changedFrom < 0)
            return;
        m_applyingColors = true;
        document->markContentsDirty(changedFrom, changedTo - changedFrom);
        m_applyingColors = false;
        changedFrom = -1;
    };
    QList<QTextLayout::FormatRange> ranges;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        bool changed = false;
        if (block.userState() != m_colorGeneration) {
            const qsizetype start = block.position();
            const qsizetype end = start + block.length() - 1;  // without the block break
            ranges.clear();
            // Tokens are sorted and never overlap: the first one that ends inside or
            // after this block, then on while they start before its end. One that
            // spans blocks is cut into per-block ranges.
            auto token = std::lower_bound(m_tokens.begin(), m_tokens.end(), start,
                                          [](const SyntaxToken& t, qsizetype at) { return t.range.end() <= at; });
            for (; token != m_tokens.end() && token->range.location < end; ++token) {
                if (token->range.end() > length)
                    continue;  // past the end of the text
                const qsizetype from = std::max(token->range.location, start);
                const qsizetype to = std::min(token->range.end(), end);
                if (to > from)
                    ranges.append({int(from - start), int(to - from), m_formats[size_t(token->kind)]});
            }
            block.setUserState(m_colorGeneration);
            if (QTextLayout* layout = block.layout(); layout && layout->formats() != ranges) {
                layout->setFormats(ranges);
                changed = true;
                if (changedFrom < 0)
                    changedFrom = block.position();
                changedTo = block.position() + block.length();
            }
        }
        if (!changed)
            layOutChanged();
        if (block == last)
            break;
    }
    layOutChanged();
}

void CodeEditor::keepGlyphsOfVisibleBlocks(const QTextBlock& first, const QTextBlock& last)
{
    // A layout normally shapes its text again on every paint, once per colour run;
    // the lines in view keep their shaped glyphs instead, so a keystroke repaints
    // them without shaping. Lines that leave the view let theirs go, so the memory
    // kept is that of one screen, not of every line ever shown.
    QTextDocument* document = m_textView->document();
    const int from = first.blockNumber();
    const int to = last.blockNumber();
    const int blocks = document->blockCount();
    if (m_glyphsFrom >= 0 && (from != m_glyphsFrom || to != m_glyphsTo || blocks != m_glyphsBlockCount)) {
        // Lines added or removed since the last paint moved the numbers; looking
        // that much further misses none.
        const int moved = std::abs(blocks - m_glyphsBlockCount);
        const int oldFrom = std::max(0, m_glyphsFrom - moved);
        const int oldTo = std::min(blocks - 1, m_glyphsTo + moved);
        int number = oldFrom;
        for (QTextBlock block = document->findBlockByNumber(oldFrom); block.isValid() && number <= oldTo;
             block = block.next(), ++number) {
            if (number >= from && number <= to)
                continue;
            if (QTextLayout* layout = block.layout(); layout && layout->cacheEnabled()) {
                layout->setCacheEnabled(false);
                // A block's layout takes its text from the block, so this only
                // drops the shaped data and the lines; the document lays the block
                // out again when it is next needed, without an edit to announce.
                layout->setText(QString());
            }
        }
    }
    m_glyphsFrom = from;
    m_glyphsTo = to;
    m_glyphsBlockCount = blocks;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        // Very long lines keep being shaped on every paint: their glyphs would be
        // large, and only a part of them is in view.
        if (QTextLayout* layout = block.layout(); layout && !layout->cacheEnabled() && block.length() <= 4096)
            layout->setCacheEnabled(true);
        if (block == last)
            break;
    }
}
