/*
 * Shows pasted text for review in a dialog: with a sanitized version two tabs switch between the
 * fixed and the original text, otherwise a check box offers to stop asking about several lines.
 * The text view loads one version at a time through PasteTextDocument, highlights the fixed and
 * unresolved ranges, and keeps whatever the user inserts unhighlighted. Paste (button or
 * Ctrl+Enter) and Cancel (button, Escape, closing) both end in finish(), which hands one Outcome
 * to the completion; the destructor reports a cancel when no answer came. Every text follows
 * language changes, and the dialog refits to its content and font.
 */
#include "OVUI/Paste/PasteReviewController.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVL10n/L10nDisplay.h"
#include "OVUI/Paste/PasteTextDocument.h"
#include "OVUI/Support/FitToScreen.h"
#include "OVUI/Support/PlainText.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

const QFont& monospaceFont()
{
    // Built once on first use and shared by the text view and plainFormat(), so loaded and typed
    // text use the same font.
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSize(12);
        return f;
    }();
    return font;
}

void highlight(QTextDocument* document, const QString& text, const QList<PasteRange>& ranges, const QColor& colour)
{
    QTextCharFormat format;
    format.setBackground(colour);
    for (const PasteRange& r : ranges) {
        if (r.length <= 0)
            continue;
        QTextCursor cursor(document);
        // Both ends of the range are mapped through PasteTextDocument::position before selecting,
        // so the range's offsets into the text are turned into document positions.
        cursor.setPosition(PasteTextDocument::position(text, r.location));
        cursor.setPosition(PasteTextDocument::position(text, r.location + r.length), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
}

}  // namespace

PasteReviewController* PasteReviewController::present(const PasteReview& review, QWidget* window, Completion completion)
{
    // The dialog is parented to the top-level window of the given widget and is window-modal
    // there; with no widget it is application-modal.
    QWidget* parent = window ? window->window() : nullptr;
    auto* controller = new PasteReviewController(review, std::move(completion), parent);
    // Deletes itself once closed; the destructor then reports a cancel when no answer came.
    controller->setAttribute(Qt::WA_DeleteOnClose);
    controller->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // open() would force window modality; show() keeps the one chosen here.
    controller->show();
    // Focus starts in the text, so Ctrl+Enter and Escape reach the event filter at once.
    controller->m_textView->setFocus();
    return controller;
}

PasteReviewController::PasteReviewController(PasteReview review, Completion completion, QWidget* parent)
    : QDialog(parent), m_review(std::move(review)), m_completion(std::move(completion))
{
    setObjectName(QStringLiteral("paste-review"));
    buildContent();
    // The dialog's own key presses are filtered too, so Ctrl+Enter and Escape work while focus is
    // on a button or the tabs.
    installEventFilter(this);
    // Starts on the fixed version whenever one exists, matching tab 0 of the version control.
    showVersion(m_review.sanitized.has_value());
    // m_sized is still false here, so the first size comes from the nominal 680 by 440.
    fitToContent();
}

PasteReviewController::~PasteReviewController()
{
    // Torn down with its window before an answer: the paste is cancelled, and the
    // caller still hears so exactly once.
    if (!m_finished && m_completion) {
        m_finished = true;
        // Moved out before it runs, so the completion can never be called a second time.
        Completion completion = std::move(m_completion);
        completion(Outcome{});
    }
}

void PasteReviewController::buildContent()
{
    // Decides the footer: the version tabs when a sanitized version exists, the stop-asking box
    // otherwise; exactly one of the two pointers is set.
    const bool withFixed = m_review.sanitized.has_value();
    m_title = PlainText::label(QString(), this);
    m_title->setObjectName(QStringLiteral("paste-title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);

    QLabel* explanation = PlainText::label(QString(), this);
    explanation->setWordWrap(true);
    QFont small = explanation->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    explanation->setFont(small);
    explanation->setForegroundRole(QPalette::PlaceholderText);

    m_textView = new QPlainTextEdit(this);
    m_textView->setObjectName(QStringLiteral("paste-text"));
    configureTextView();

    m_countLabel = PlainText::label(QString(), this);
    m_countLabel->setObjectName(QStringLiteral("paste-count"));
    m_countLabel->setFont(small);
    m_countLabel->setForegroundRole(QPalette::PlaceholderText);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    if (withFixed) {
        m_versionControl = new QTabBar(this);
        m_versionControl->setObjectName(QStringLiteral("paste-version"));
        m_versionControl->setDrawBase(false);
        m_versionControl->setExpanding(false);
        // Tab 0 is the fixed version and tab 1 the original; versionChanged maps the index back.
        m_versionControl->addTab(QString());
        m_versionControl->addTab(QString());
        m_versionControl->setCurrentIndex(0);
        connect(m_versionControl, &QTabBar::currentChanged, this, &PasteReviewController::versionChanged);
        footer->addWidget(m_versionControl);
    } else {
        m_stopAskingBox = new QCheckBox(this);
        m_stopAskingBox->setObjectName(QStringLiteral("paste-stop-asking"));
        m_stopAskingBox->setFont(small);
        footer->addWidget(m_stopAskingBox);
    }
    footer->addWidget(m_countLabel);
    footer->addStretch(1);
    auto* cancelButton = new QPushButton(this);
    cancelButton->setObjectName(QStringLiteral("paste-cancel"));
    // Neither button is auto-default, so the dialog has no default button for a plain Return to
    // press; pasting takes the button or Ctrl+Enter.
    cancelButton->setAutoDefault(false);
    connect(cancelButton, &QPushButton::clicked, this, &PasteReviewController::cancel);
    footer->addWidget(cancelButton);
    m_pasteButton = new QPushButton(this);
    m_pasteButton->setObjectName(QStringLiteral("paste-accept"));
    m_pasteButton->setAutoDefault(false);
    connect(m_pasteButton, &QPushButton::clicked, this, &PasteReviewController::paste);
    footer->addWidget(m_pasteButton);

    auto* main = new QVBoxLayout(this);
    main->setSpacing(12);
    main->setContentsMargins(20, 18, 20, 16);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(m_title);
    header->addWidget(explanation);
    main->addLayout(header);
    main->addWidget(m_textView, 1);
    main->addLayout(footer);
    m_textView->setMinimumHeight(120);

    // The review may wait while the language changes: every text follows.
    L10nFollow::follow(this, [this, withFixed, explanation, cancelButton] {
        const QString title = withFixed ? L("Paste with typography fixed?") : L("Paste several lines?");
        setWindowTitle(title);
        m_title->setText(title);
        explanation->setText(
            withFixed ? L("Quotes, dashes or spaces restyled by a chat app were turned back into plain ones (green). "
                          "An orange dash could not be guessed: check it.")
                      : L("Every line runs as soon as it is pasted. Check the text, edit it here if needed."));
        if (m_versionControl) {
            m_versionControl->setTabText(0, PlainText::mnemonicFree(L("Fixed")));
            m_versionControl->setTabText(1, PlainText::mnemonicFree(L("Original")));
        }
        if (m_stopAskingBox)
            m_stopAskingBox->setText(PlainText::mnemonicFree(L("Do not ask about several lines")));
        cancelButton->setText(PlainText::mnemonicFree(L("Cancel")));
        m_pasteButton->setText(
            PlainText::mnemonicFree(L("Paste") + QStringLiteral("  ") + L10nDisplay::shortcuts(QStringLiteral("⌘↩"))));
        // While the count label is still empty updateCount has not run yet, so there is nothing to
        // translate.
        if (!m_countLabel->text().isEmpty())
            updateCount();
        // Another language's texts may need more room.
        if (m_sized)
            fitToContent();
    });
}

void PasteReviewController::fitToContent()
{
    // The nominal sizes, larger where the texts need more at the font of the
    // moment (the choice and the buttons in one row); never larger than the
    // screen's free area, where the text view scrolls.
    if (!layout())
        return;
    layout()->activate();
    const QSize largest = FitToScreen::largestSize(this);
    // At least 460 by 280 and the layout's own minimum, never above the free area: a layout
    // needing 500 by 250 gives 500 by 280.
    const QSize least = QSize(460, 280).expandedTo(layout()->totalMinimumSize()).boundedTo(largest);
    setMinimumSize(least);
    // After the first fit the current size is kept, only grown or shrunk into the least and
    // largest bounds, so a size the user chose survives refits.
    QSize wanted = size();
    if (!m_sized) {
        m_sized = true;
        // The first fit takes 680 by 440, or the layout's hint where that is larger in either
        // direction.
        wanted = QSize(680, 440).expandedTo(layout()->totalSizeHint());
    }
    wanted = wanted.expandedTo(least).boundedTo(largest);
    if (wanted != size())
        resize(wanted);
    FitToScreen::keepInside(this);
}

void PasteReviewController::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A font change before buildContent has made the text view has no layout to fit yet.
    if (event->type() == QEvent::FontChange && m_textView)
        fitToContent();
}

void PasteReviewController::configureTextView()
{
    m_textView->setFont(monospaceFont());
    // Lines are not wrapped, so one row on screen is one line of the paste.
    m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_textView->setUndoRedoEnabled(true);
    // Tab inserts a tab character instead of moving focus, since it may belong to the pasted text.
    m_textView->setTabChangesFocus(false);
    m_textView->document()->setDocumentMargin(6);
    m_textView->installEventFilter(this);
    connect(m_textView, &QPlainTextEdit::textChanged, this, &PasteReviewController::updateCount);
    // contentsChange reports every insertion; plainInserted strips highlighting from inserted
    // characters unless m_formatting marks the change as the controller's own.
    connect(m_textView->document(), &QTextDocument::contentsChange, this, &PasteReviewController::plainInserted);
}

void PasteReviewController::showVersion(bool fixed)
{
    // A request for the fixed version falls back to the original when there is none.
    const bool showFixed = fixed && m_review.sanitized.has_value();
    const QString text = showFixed ? m_review.sanitized->text : m_review.original;
    QTextDocument* document = m_textView->document();
    {
        // The view's signals are blocked and m_formatting is set while loading, so neither
        // updateCount nor plainInserted reacts to the load's steps and the highlighting stays.
        const QSignalBlocker blocker(m_textView);
        const QScopedValueRollback loading(m_formatting, true);
        PasteTextDocument::load(document, text);
        if (showFixed) {
            // Green at about 30% alpha over fixed ranges, orange at about 45% over unresolved
            // ones; where they overlap, the later orange pass wins.
            highlight(document, text, m_review.sanitized->fixedRanges, QColor(52, 199, 89, int(0.3 * 255)));
            highlight(document, text, m_review.sanitized->unresolvedRanges, QColor(255, 149, 0, int(0.45 * 255)));
        }
    }
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // The cursor goes to the end with a plain format, so typing there does not continue a
    // highlighted range's background.
    m_textView->setTextCursor(end);
    {
        const QScopedValueRollback formatting(m_formatting, true);
        m_textView->setCurrentCharFormat(plainFormat());
    }
    // The switch between versions is not an edit the user can undo.
    document->clearUndoRedoStacks();
    // Counted here because the blocked signals kept textChanged from doing it during the load.
    updateCount();
}

void PasteReviewController::versionChanged()
{
    // Index 0 is the fixed tab.
    if (m_versionControl)
        showVersion(m_versionControl->currentIndex() == 0);
}

void PasteReviewController::updateCount()
{
    const int n = PastePolicy::lineCount(currentText());
    m_countLabel->setText(LN(n, QStringLiteral("%@ line"), QStringLiteral("%@ lines")));
}

QTextCharFormat PasteReviewController::plainFormat() const
{
    QTextCharFormat plain;
    plain.setFont(monospaceFont());
    plain.setForeground(palette().color(QPalette::Text));
    return plain;
}

void PasteReviewController::plainInserted(int position, int, int added)
{
    // Text the user types or pastes next to a highlighted range must not take its
    // background: only the characters the sanitizer changed are marked.
    if (m_formatting || added <= 0)
        return;
    // Set while reformatting, since setCharFormat itself fires contentsChange and would come back
    // here.
    const QScopedValueRollback formatting(m_formatting, true);
    QTextCursor cursor(m_textView->document());
    cursor.setPosition(position);
    // characterCount includes the final paragraph separator, which cannot be selected, so the end
    // is capped one before it: in a document holding "ab" the count is 3, and an end past 2
    // becomes 2.
    cursor.setPosition(std::min(position + added, m_textView->document()->characterCount() - 1),
                       QTextCursor::KeepAnchor);
    // Part of the same undo step as the typing itself.
    cursor.joinPreviousEditBlock();
    cursor.setCharFormat(plainFormat());
    cursor.endEditBlock();
    // Also the format of the next typed character, so typing continues plain.
    m_textView->setCurrentCharFormat(plainFormat());
}

QString PasteReviewController::currentText() const
{
    return PasteTextDocument::text(m_textView->document());
}

void PasteReviewController::paste()
{
    if (m_finished)
        return;
    Outcome outcome;
    outcome.text = currentText();
    // Only the several-lines review has the box; with a fixed version stopAsking stays false.
    outcome.stopAsking = m_stopAskingBox && m_stopAskingBox->isChecked();
    finish(std::move(outcome));
}

void PasteReviewController::cancel()
{
    if (m_finished)
        return;
    // An Outcome without text is the cancel; finish() turns it into a rejected result.
    finish(Outcome{});
}

void PasteReviewController::reject()
{
    // QDialog's own rejections, such as closing the window, are routed through cancel(), so the
    // caller hears the answer before the dialog closes.
    cancel();
}

void PasteReviewController::finish(Outcome outcome)
{
    // A second Ctrl+Enter can arrive before the sheet is gone; it must not paste
    // the text again.
    m_finished = true;
    // The completion may close or delete the dialog; the QPointer tells whether done() can still
    // be called.
    QPointer<PasteReviewController> self(this);
    // Accepted exactly when a text comes back.
    const int result = outcome.text ? QDialog::Accepted : QDialog::Rejected;
    Completion completion = std::move(m_completion);
    m_completion = nullptr;
    if (completion)
        completion(std::move(outcome));
    if (self)
        done(result);
}

bool PasteReviewController::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_textView || watched == this) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is ignored, so the keypad's Enter counts the same as Return.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl+Enter or Ctrl+Shift+Enter pastes; any other modifier mix passes on to the view.
        if (enter && (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
            paste();
            // Returning true keeps the Enter from also inserting a line break in the text.
            return true;
        }
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            cancel();
            // Consumed, so the text view does not see the Escape as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
