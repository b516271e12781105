#include "OVEditor/CodeEditor.h"

#include "OVEditor/CodeTextView.h"
#include "OVEditor/CodeTheme.h"
#include "OVEditor/EditorFindBar.h"
#include "OVEditor/LineNumberRuler.h"

#include "OVPlatform/Core/WorkerPool.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

CodeEditor::CodeEditor(SyntaxLanguage language, const QFont& font, QWidget* parent)
    : QWidget(parent), m_textView(new CodeTextView(this)), m_ruler(new LineNumberRuler(m_textView)),
      m_findBar(new EditorFindBar(m_textView, this)), m_language(language), m_font(font),
      m_highlighter(language), m_mapping(*EditorTextMapping::forText(QString()))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findBar);
    layout->addWidget(m_textView, 1);
    m_findBar->hide();

    m_textView->setTextMapping(&m_mapping);
    m_textView->setUndoRedoEnabled(true);
    m_textView->document()->setDocumentMargin(5);
    m_textView->setCenterOnScroll(false);

    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, &CodeEditor::showFindBar);
    addAction(find);
    auto* findNext = new QAction(this);
    findNext->setShortcut(QKeySequence::FindNext);
    findNext->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(findNext, &QAction::triggered, this, [this] { m_findBar->findNext(false); });
    addAction(findNext);

    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    connect(&m_debounce, &QTimer::timeout, this, &CodeEditor::startHighlight);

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
    if (CodeTheme::isDark(own) != m_coloredDark && !m_tokens.empty()) {
        const std::vector<SyntaxToken> tokens = m_tokens;
        apply(tokens);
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
    // setPlainText also forgets the undo history and puts the caret at the start.
    m_textView->setPlainText(m_mapping.toDocument(text));
    m_textView->verticalScrollBar()->setValue(0);
    m_textView->horizontalScrollBar()->setValue(0);
    applyFont();
    ++m_textVersion;
    m_ruler->textDidChange();
    scheduleHighlight(0);
    m_isLoading = false;
    return true;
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

void CodeEditor::scheduleHighlight(int delayMs)
{
    if (m_highlightCancel)
        m_highlightCancel->cancel();
    m_highlightCancel = std::make_shared<CancellationSource>();
    m_highlightPending = true;
    m_debounce.stop();
    if (delayMs > 0)
        m_debounce.start(delayMs);
    else
        startHighlight();
}

void CodeEditor::startHighlight()
{
    QTextDocument* document = m_textView->document();
    const qsizetype length = m_mapping.exactLength(document->characterCount() - 1, document->blockCount());
    if (length > m_highlightLimit) {
        apply({});
        return;
    }
    QCoro::Task<void> running = highlightInBackground(QPointer<CodeEditor>(this), m_textVersion, document->toRawText(),
                                                      m_mapping, m_highlighter, m_highlightCancel->token());
    Q_UNUSED(running);  // runs on by itself; it checks the editor and the version when it resumes
}

QCoro::Task<void> CodeEditor::highlightInBackground(QPointer<CodeEditor> editor, quint64 version, QString raw,
                                                    EditorTextMapping mapping, SyntaxHighlighter highlighter,
                                                    CancellationToken cancel)
{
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
    editor->apply(tokens);
}

void CodeEditor::apply(const std::vector<SyntaxToken>& tokens)
{
    QTextDocument* document = m_textView->document();
    const bool dark = CodeTheme::isDark(palette());
    std::array<QTextCharFormat, allTokenKinds.size()> formats;
    for (const TokenKind kind : allTokenKinds)
        formats[size_t(kind)].setForeground(CodeTheme::color(kind).resolve(dark));

    m_applyingColors = true;
    const qsizetype length = document->characterCount() - 1;
    size_t next = 0;
    QList<QTextLayout::FormatRange> ranges;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const qsizetype start = block.position();
        const qsizetype end = start + block.length() - 1;  // without the block break
        ranges.clear();
        // Tokens are sorted; one that spans blocks is cut into per-block ranges and
        // stays current until the block that holds its end.
        while (next < tokens.size() && tokens[next].range.end() <= start)
            ++next;
        for (size_t i = next; i < tokens.size() && tokens[i].range.location < end; ++i) {
            const SyntaxToken& token = tokens[i];
            if (token.range.end() > length)
                continue;  // past the end of the text
            const qsizetype from = std::max(token.range.location, start);
            const qsizetype to = std::min(token.range.end(), end);
            if (to > from)
                ranges.append({int(from - start), int(to - from), formats[size_t(token.kind)]});
        }
        QTextLayout* layout = block.layout();
        if (!layout || (ranges.isEmpty() && layout->formats().isEmpty()))
            continue;
        layout->setFormats(ranges);
    }
    document->markContentsDirty(0, int(length + 1));
    m_applyingColors = false;
    m_tokens = tokens;
    m_coloredDark = dark;
    m_highlightPending = false;
    ++m_appliedCount;
    m_textView->viewport()->update();
    emit highlightApplied(m_textVersion);
}
