/*
 * Shows the transfers of a TransferQueue as a header (title and a Clear button) over a scrolling
 * column of TransferRow widgets, one per queue item. Each row connects to its item's signals and
 * recomputes its whole look in refresh; when its status text changes it emits heightMayChange,
 * which the list receives queued and answers with fitHeight. The list rebuilds on the queue's
 * itemsChanged, reusing the rows of items still queued, and sizes its scroll area to the rows'
 * height up to maximumListHeight. Rows also open the warnings about writing over a file without a
 * copy, with at most one replace question per row, held in m_question.
 */
#include "OVUI/Files/TransferListView.h"

#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Support/SymbolLabel.h"

#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVL10n/L10nLocale.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

QFont captionFont(const QFont& base)
{
    QFont font = base;
    // Scales the point size of the given font, so a 10-point base gives an 8.5-point caption.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// Queued and running share the palette's highlight colour; finished and failed use fixed colours
// that do not follow the palette, and cancelled uses the placeholder colour.
QColor stateColor(const TransferItem::State& state, const QPalette& palette)
{
    switch (state.kind) {
    case TransferItem::State::Kind::queued:
    case TransferItem::State::Kind::running:
        return palette.color(QPalette::Highlight);
    case TransferItem::State::Kind::finished:
        return QColor(0x2e, 0xa0, 0x43);
    case TransferItem::State::Kind::cancelled:
        return palette.color(QPalette::PlaceholderText);
    case TransferItem::State::Kind::failed:
        return QColor(0xd7, 0x3a, 0x31);
    }
    // Reached only when the kind holds a value that none of the cases names.
    return palette.color(QPalette::Text);
}

}  // namespace

// ---- a row ----------------------------------------------------------------------

TransferRow::TransferRow(TransferQueue::Item item, TransferQueue* queue, QWidget* parent)
    : QWidget(parent), m_item(std::move(item)), m_queue(queue)
{
    setObjectName(QStringLiteral("transfer-row"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(16, 16);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    // An ignored horizontal policy keeps a long name from widening the row; elideName cuts the
    // text to whatever width the layout gives the label.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->setMinimumWidth(20);
    m_button = new QToolButton(this);
    m_button->setAutoRaise(true);
    m_button->setIconSize(QSize(14, 14));
    m_button->setFixedSize(20, 20);
    m_skipCopy = new QToolButton(this);
    m_skipCopy->setAutoRaise(true);
    m_skipCopy->setFont(captionFont(font()));
    // Stays hidden until refresh finds a copy being kept or an answer awaited.
    m_skipCopy->hide();
    title->addWidget(m_icon);
    title->addWidget(m_name, 1);
    title->addSpacing(4);
    title->addWidget(m_skipCopy);
    title->addWidget(m_button);
    layout->addLayout(title);

    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    layout->addWidget(m_bar);

    m_detail = new QLabel(this);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setFont(captionFont(font()));
    // The whole message, however long (the names a folder transfer passed over,
    // where a copy of an original is kept): the row grows to hold it, wrapped.
    m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height is the one its width asks for: a label's plain size hint guesses
    // a width of its own, and as a minimum it made a row taller than its lines,
    // which the list then scrolled into.
    QSizePolicy wrapped(QSizePolicy::Ignored, QSizePolicy::Preferred);
    wrapped.setHeightForWidth(true);
    m_detail->setSizePolicy(wrapped);
    layout->addWidget(m_detail);

    // One button for both jobs: it cancels while the item is active and otherwise drops it from
    // the queue, skipping that when the queue is already gone, because m_queue is a QPointer.
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_item->isActive())
            m_item->cancel();
        else if (m_queue)
            m_queue->remove(m_item->id());
    });
    // Each signal that can change what the row shows ends in refresh, which rebuilds every part of
    // the row from the item rather than patching one part.
    TransferItem* observed = m_item.get();
    connect(observed, &TransferItem::stateChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::doneBytesChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::totalBytesChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::countedChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::keepingCopyChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::noCopyReasonChanged, this, &TransferRow::refresh);
    connect(observed, &TransferItem::nameChanged, this, &TransferRow::refresh);
    connect(m_skipCopy, &QToolButton::clicked, this, [this] {
        // A non-empty noCopyReason means the transfer is waiting to be told whether to replace;
        // otherwise the button offers to stop waiting for the copy.
        if (!m_item->noCopyReason().isEmpty())
            askReplaceWithoutCopy();
        else
            askWriteWithoutCopy();
    });
    // Rerunning refresh rewords the status line and button texts in the new language.
    connect(&L10n::shared(), &L10n::languageChanged, this, &TransferRow::refresh);
    refresh();
}

// The first matching branch wins, in order. For example, a running item with 3 files and a known
// total gives "done of total · 3 files"; the same item while a no-copy reason is set shows that
// reason instead.
QString TransferRow::detail(const TransferItem& item)
{
    using Kind = TransferItem::State::Kind;
    switch (item.state().kind) {
    case Kind::queued:
        // A counted folder says what it holds before a byte leaves.
        if (item.fileCount() && item.totalBytes())
            return L(QStringLiteral("Waiting… %1$@, %2$@"),
                     LN(qint64(*item.fileCount()), QStringLiteral("%@ file"), QStringLiteral("%@ files")),
                     L10nLocale::byteSize(*item.totalBytes()));
        return L(QStringLiteral("Waiting…"));
    case Kind::running:
        if (!item.noCopyReason().isEmpty())
            return item.noCopyReason();
        if (!item.keepingCopy().isEmpty() && item.inPlaceControl()->keepingCurrent)
            return L(QStringLiteral("Keeping a copy of the file as it is now in “%1$@”… %2$@"),
                     ByteNames::display(item.keepingCopy()), L10nLocale::byteSize(item.doneBytes()));
        if (!item.keepingCopy().isEmpty())
            return L(QStringLiteral("Keeping a copy of the original in “%@”…"), ByteNames::display(item.keepingCopy()));
        // With no total yet but entries already counted, the count and byte sum so far are shown.
        if (!item.totalBytes() && item.countedEntries() > 0)
            return L(QStringLiteral("Preparing… %1$@ entries, %2$@"),
                     L10nLocale::current().toString(qulonglong(item.countedEntries())),
                     L10nLocale::byteSize(item.countedBytes()));
        if (!item.totalBytes())
            return L(QStringLiteral("Preparing… %@"), L10nLocale::byteSize(item.doneBytes()));
        if (item.fileCount())
            return L(QStringLiteral("%1$@ of %2$@ · %3$@"), L10nLocale::byteSize(item.doneBytes()),
                     L10nLocale::byteSize(*item.totalBytes()),
                     LN(qint64(*item.fileCount()), QStringLiteral("%@ file"), QStringLiteral("%@ files")));
        return L(QStringLiteral("%1$@ of %2$@"), L10nLocale::byteSize(item.doneBytes()),
                 L10nLocale::byteSize(*item.totalBytes()));
    case Kind::finished:
        // Its own name was taken while it ran: the row says which one it took.
        if (!item.takenName().isEmpty())
            return L(QStringLiteral("Done — %1$@. Saved as “%2$@”: “%3$@” was taken meanwhile."),
                     L10nLocale::byteSize(item.doneBytes()), ByteNames::display(item.name()),
                     ByteNames::display(item.takenName()));
        return L(QStringLiteral("Done — %@"), L10nLocale::byteSize(item.doneBytes()));
    case Kind::cancelled:
        if (!item.takenName().isEmpty())
            return L(QStringLiteral("Cancelled. What arrived is in “%1$@”: “%2$@” was taken meanwhile."),
                     ByteNames::display(item.name()), ByteNames::display(item.takenName()));
        return L(QStringLiteral("Cancelled"));
    case Kind::failed:
        // A failure shows its own message as it stands.
        return item.state().message();
    }
    return QString();
}

void TransferRow::refresh()
{
    const TransferItem& item = *m_item;
    const bool upload = item.direction() == TransferItem::Direction::upload;
    const QIcon icon = SymbolIcons::icon(upload ? QStringLiteral("arrow.up.circle")
                                                : QStringLiteral("arrow.down.circle"));
    // Tinted by state: the symbol's own mask filled with the state's colour.
    m_icon->setPixmap(
        MaskTint::tinted(icon.pixmap(QSize(16, 16), devicePixelRatioF()), stateColor(item.state(), palette())));
    m_icon->setProperty("stateColor", stateColor(item.state(), palette()));

    if (item.isActive()) {
        m_button->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill")));
        m_button->setToolTip(PlainText::toolTip(L(QStringLiteral("Cancel"))));
        m_bar->show();
        // The fraction is mapped onto 0 to 1000 and capped at 1.0, so 0.4567 shows as 456 and an
        // overshoot shows as full; with no fraction, the 0 to 0 range makes the bar a busy
        // indicator.
        if (const std::optional<double> fraction = item.fraction()) {
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::min(1.0, *fraction) * 1000));
        } else {
            m_bar->setRange(0, 0);  // indeterminate
        }
    } else {
        m_button->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
        m_button->setToolTip(PlainText::toolTip(L(QStringLiteral("Remove from List"))));
        m_bar->hide();
    }
    QPalette detailPalette = palette();
    const bool failed = item.state().kind == TransferItem::State::Kind::failed;
    // The status line is red only for a failure and in the placeholder colour otherwise.
    detailPalette.setColor(QPalette::WindowText,
                           failed ? QColor(0xd7, 0x3a, 0x31) : palette().color(QPalette::PlaceholderText));
    m_detail->setPalette(detailPalette);
    const QString text = detail(item);
    // Compared first, so a refresh that leaves the text alone neither resets the label nor asks
    // the list to fit its height again.
    if (m_detail->text() != text) {
        m_detail->setText(text);
        m_detail->setToolTip(PlainText::toolTip(text));
        emit heightMayChange();
    }
    // Waiting for an answer is an active item with a no-copy reason; it decides both the skip
    // button's wording and whether the replace question is open.
    const bool waitsForAnswer = item.isActive() && !item.noCopyReason().isEmpty();
    m_skipCopy->setText(PlainText::mnemonicFree(!waitsForAnswer       ? L(QStringLiteral("Don’t Wait…"))
                                                : item.noRecordOnly() ? L(QStringLiteral("Replace Without Record…"))
                                                                      : L(QStringLiteral("Replace Without Copy…"))));
    // A put back's copy of the file it is about to write over is never skipped.
    m_skipCopy->setVisible(
        waitsForAnswer || (item.isActive() && !item.keepingCopy().isEmpty() && !item.inPlaceControl()->keepingCurrent));
    // The transfer no longer waits, because it was answered or it ended, so a question still open
    // has nothing left to decide.
    if (!waitsForAnswer && m_question)
        m_question->close();
    // Run here too because the item's name may have changed, and the elided text and its tool tip
    // depend on that name.
    elideName();
    // The question opens by itself once waiting begins; since the box deletes itself on close and
    // m_question is a QPointer, a later wait asks again.
    if (waitsForAnswer && !m_question)
        askReplaceWithoutCopy();
}

void TransferRow::askReplaceWithoutCopy()
{
    // A question already open is raised rather than duplicated.
    if (m_question) {
        m_question->raise();
        return;
    }
    // The user asked for a Replace, not for one without a way back: never silent.
    const QString name = ByteNames::display(m_item->name());
    const bool recordOnly = m_item->noRecordOnly();
    // Title and message are built by lambdas so that L10nFollow can reword the box later; the
    // message reads noCopyReason from the item each time it is built.
    const auto title = [name, recordOnly] {
        return recordOnly ? L(QStringLiteral("Replace “%@” without a record?"), name)
                          : L(QStringLiteral("Replace “%@” without a copy?"), name);
    };
    const auto message = [item = m_item, recordOnly] {
        return item->noCopyReason() + QStringLiteral("\n\n")
               + (recordOnly ? L(QStringLiteral("If Orvalis then ends before the transfer does, the file on the server "
                                                "stays incomplete and nothing tells you of it or of its copy."))
                             : L(QStringLiteral("If the transfer then stops before it ends, the file on the server "
                                                "stays incomplete and its original is lost.")));
    };
    QMessageBox* box = Alerts::make(this, QMessageBox::Warning, title(), message());
    box->setObjectName(QStringLiteral("transfer-no-copy"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* replace = box->addButton(QString(), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    // The question waits for the user, who may switch the language first.
    L10nFollow::follow(box, [box, replace, cancel, recordOnly, title, message] {
        box->setWindowTitle(title());
        box->setText(title());
        box->setInformativeText(message());
        replace->setText(PlainText::mnemonicFree(recordOnly ? L(QStringLiteral("Replace Without Record"))
                                                            : L(QStringLiteral("Replace Without Copy"))));
        cancel->setText(PlainText::mnemonicFree(L(QStringLiteral("Cancel"))));
    });
    // Cancel is both the default and the escape button, so neither Enter nor Esc replaces the
    // file.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Both handlers capture the item rather than the row; Cancel here cancels the transfer itself,
    // not only the question.
    connect(replace, &QPushButton::clicked, this, [item = m_item] { item->writeUnguarded(); });
    connect(cancel, &QPushButton::clicked, this, [item = m_item] { item->cancel(); });
    // Cleared automatically when the box deletes itself on close, which lets refresh tell whether
    // a question is open.
    m_question = box;
    box->open();
}

void TransferRow::askWriteWithoutCopy()
{
    // Never silent: without the copy, a write that stops loses the original.
    QMessageBox* box = Alerts::make(
        window(), QMessageBox::Warning,
        L(QStringLiteral("Write “%@” without a copy of the original?"), ByteNames::display(m_item->name())),
        L(QStringLiteral("If the transfer then stops before it ends, the file on the server stays "
                         "incomplete and its original is lost.")));
    box->setObjectName(QStringLiteral("transfer-skip-copy"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* write = box->addButton(PlainText::mnemonicFree(L(QStringLiteral("Write Without Copy"))),
                                        QMessageBox::DestructiveRole);
    QPushButton* wait = box->addButton(PlainText::mnemonicFree(L(QStringLiteral("Keep Waiting"))),
                                       QMessageBox::RejectRole);
    box->setDefaultButton(wait);
    box->setEscapeButton(wait);
    connect(write, &QPushButton::clicked, this, [item = m_item] { item->writeWithoutCopy(); });
    box->open();
}

void TransferRow::elideName()
{
    const QString name = ByteNames::display(m_item->name());
    // Middle elision keeps both ends of the name; the width is clamped at zero before the label
    // has been laid out.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(0, m_name->width())));
    // The full name becomes the tool tip only when the shown text was cut.
    m_name->setToolTip(PlainText::toolTip(m_name->text() == name ? QString() : name));
}

void TransferRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width means a new elision of the name.
    elideName();
}

void TransferRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icon tint and the status colour come from the palette, so both are redrawn when it
    // changes.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

// ---- the list -------------------------------------------------------------------

TransferListView::TransferListView(TransferQueue* queue, QWidget* parent) : QWidget(parent), m_queue(queue)
{
    setObjectName(QStringLiteral("transfer-list"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 2);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    QFont titleFont = captionFont(font());
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setForegroundRole(QPalette::PlaceholderText);
    m_clear = new QToolButton(this);
    m_clear->setAutoRaise(true);
    m_clear->setFont(captionFont(font()));
    header->addWidget(m_title);
    header->addStretch(1);
    header->addWidget(m_clear);
    layout->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A resizable scroll area without a horizontal bar gives the rows the viewport's width, so
    // their status lines wrap rather than scroll sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget(m_scroll);
    m_content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(10, 0, 10, 8);
    m_rows->setSpacing(6);
    m_scroll->setWidget(m_content);
    // The filter sees the rows' layout requests, where fitHeight measures the height after a row
    // has relaid itself.
    m_content->installEventFilter(this);
    layout->addWidget(m_scroll);

    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_queue)
            m_queue->clearFinished();
    });
    connect(queue, &TransferQueue::itemsChanged, this, &TransferListView::rebuild);
    connect(&L10n::shared(), &L10n::languageChanged, this, &TransferListView::retranslate);
    retranslate();
    rebuild();
}

QList<TransferRow*> TransferListView::rows() const
{
    QList<TransferRow*> rows;
    // Collected in layout order; items that are not rows are skipped.
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = qobject_cast<TransferRow*>(m_rows->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

void TransferListView::retranslate()
{
    m_title->setText(L(QStringLiteral("Transfers")));
    m_clear->setText(L(QStringLiteral("Clear")));
}

// For example, with rows for A and B and a queue now holding A and C, B's row is hidden and
// deleted later, A's row is reused, and C gets a new row, in the layout order A, C.
void TransferListView::rebuild()
{
    if (!m_queue)
        return;
    // Rows are kept for items still there, so a running row keeps its widgets.
    QList<TransferRow*> existing = rows();
    // Every row leaves the layout first, so the ones kept can be added back in the queue's current
    // order.
    for (TransferRow* row : existing) {
        m_rows->removeWidget(row);
        bool kept = false;
        for (const TransferQueue::Item& item : m_queue->items())
            kept = kept || item == row->item();
        // Later: the row's own remove button may be what emptied its place.
        if (!kept) {
            row->hide();
            row->deleteLater();
        }
    }
    for (const TransferQueue::Item& item : m_queue->items()) {
        TransferRow* row = nullptr;
        for (TransferRow* old : existing) {
            if (old->item() == item)
                row = old;
        }
        if (!row) {
            row = new TransferRow(item, m_queue, m_content);
            // Connected only when the row is created, so each item drives the header through one
            // connection.
            connect(item.get(), &TransferItem::stateChanged, this, &TransferListView::refreshHeader);
            // Queued, so the height is measured once the label's new text has been laid out.
            connect(row, &TransferRow::heightMayChange, this, &TransferListView::fitHeight, Qt::QueuedConnection);
        }
        m_rows->addWidget(row);
        // Shown now, so the list's height counts it.
        row->show();
    }
    refreshHeader();
    fitHeight();
}

void TransferListView::refreshHeader()
{
    // Clear shows when at least one item is no longer active; with every item queued or running it
    // is hidden.
    bool anyEnded = false;
    if (m_queue) {
        for (const TransferQueue::Item& item : m_queue->items())
            anyEnded = anyEnded || !item->isActive();
    }
    m_clear->setVisible(anyEnded);
    fitHeight();
}

void TransferListView::fitHeight()
{
    // The rows' height at the list's whole width. Until it passes the limit the
    // list is exactly that tall and has no scroll bar; past it, the list stays at
    // the limit and its scroll range is what the rows need at the width the bar
    // leaves, which the scroll area measures itself.
    const int width = this->width();
    // Before the first layout there is no width to measure the rows at.
    if (width <= 0)
        return;
    // The rows' wrapped status lines report height-for-width, so the height is asked for at the
    // list's width; size hint is the fallback.
    const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(width)
                                                      : m_content->sizeHint().height();
    // With a limit of 160, rows needing 120 pixels get exactly 120 and no bar, while rows needing
    // 300 get 160 and a bar as needed.
    const bool fits = wanted <= maximumListHeight;
    m_scroll->setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    m_scroll->setFixedHeight(fits ? wanted : maximumListHeight);
}

bool TransferListView::eventFilter(QObject* watched, QEvent* event)
{
    // A row that changed its height has had its own layout redone by the time
    // the rows' layout hears of it: measured then, the height is the rows' own,
    // never one a row had before its text changed.
    if (watched == m_content && event->type() == QEvent::LayoutRequest)
        fitHeight();
    // The event still goes on to the content widget.
    return QWidget::eventFilter(watched, event);
}

void TransferListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width rewraps the status lines, which changes the height the rows need.
    fitHeight();
}
