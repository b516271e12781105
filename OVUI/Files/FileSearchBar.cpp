/*
 * Connects a search strip to a FileBrowserModel. Typing, Return, the arrows, close and Escape
 * become calls on the browser, and every browser signal about the search or the current folder
 * redraws the strip through refresh. The browser is held weakly, so every handler checks it first:
 * once the browser is gone, clicks do nothing and refresh returns early. The field is filled once
 * from the browser's query, and after that it is overwritten only when the browser's text differs
 * from it. retranslate runs at construction and ends in refresh, so the placeholder, counter and
 * arrows are set before the strip is first shown.
 */
#include "OVUI/Files/FileSearchBar.h"

#include "OVUI/Support/BusySpinner.h"
#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SymbolIcons.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>

namespace {

// A small flat icon button. NoFocus keeps the keyboard in the query field when an arrow or close
// is clicked.
QToolButton* arrowButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(20, 20);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Caption text at 85% of the base size, for example 13 pt becomes 11.05 pt. Used for both the
// counter and the message.
QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

}  // namespace

FileSearchBar::FileSearchBar(FileBrowserModel* browser, QWidget* parent) : QWidget(parent), m_browser(browser)
{
    setObjectName(QStringLiteral("file-search-bar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 6);
    layout->setSpacing(3);
    auto* row = new QHBoxLayout;
    row->setSpacing(2);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("file-search-field"));
    m_field->setClearButtonEnabled(false);
    // Lets eventFilter see Escape before the field handles it.
    m_field->installEventFilter(this);
    m_spinner = new BusySpinner(12, this);
    m_counter = new QLabel(this);
    m_counter->setTextFormat(Qt::PlainText);
    QFont counterFont = captionFont(font());
    counterFont.setStyleHint(QFont::Monospace);
    m_counter->setFont(counterFont);
    m_counter->setForegroundRole(QPalette::PlaceholderText);
    m_previous = arrowButton(QStringLiteral("chevron.up"), this);
    m_next = arrowButton(QStringLiteral("chevron.down"), this);
    m_close = arrowButton(QStringLiteral("xmark"), this);
    row->addSpacing(4);
    row->addWidget(m_field, 1);
    row->addSpacing(2);
    row->addWidget(m_spinner);
    row->addWidget(m_counter);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);
    layout->addLayout(row);
    m_message = new QLabel(this);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setFont(captionFont(font()));
    m_message->setForegroundRole(QPalette::PlaceholderText);
    m_message->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(m_message);

    // Only the first fill; later changes arrive through searchTextChanged below.
    m_field->setText(browser->searchText());
    // textEdited fires only for user edits, not for setText, so syncing the field from the browser
    // does not send the text back.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_browser)
            m_browser->setSearchText(text);
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (m_browser)
            m_browser->submitSearch();
    });
    // -1 and 1 are the step direction through the results.
    connect(m_previous, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->showSearchResult(-1);
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->showSearchResult(1);
    });
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->closeSearch();
    });
    // Wherever the focus is in the panel that holds the bar.
    auto* back = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Return), parent ? parent : this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    // Because the shortcut lives on the parent, it exists even while the strip is hidden; the
    // isVisible test keeps it inert then.
    connect(back, &QShortcut::activated, this, [this] {
        if (m_browser && isVisible())
            m_browser->showSearchResult(-1);
    });

    // currentPathChanged is included because the placeholder names the folder being searched.
    for (auto signal : {&FileBrowserModel::isSearchingChanged, &FileBrowserModel::searchIndexChanged,
                        &FileBrowserModel::searchResultsChanged, &FileBrowserModel::searchMessageChanged,
                        &FileBrowserModel::currentPathChanged})
        connect(browser, signal, this, &FileSearchBar::refresh);
    connect(browser, &FileBrowserModel::searchTextChanged, this, [this] {
        // The comparison skips setText when the browser only echoes what was typed, which would
        // otherwise reset the cursor.
        if (m_browser && m_field->text() != m_browser->searchText())
            m_field->setText(m_browser->searchText());
    });
    connect(&L10n::shared(), &L10n::languageChanged, this, &FileSearchBar::retranslate);
    retranslate();
}

void FileSearchBar::retranslate()
{
    m_previous->setToolTip(PlainText::toolTip(L(QStringLiteral("Previous Match (⇧↩)"))));
    m_next->setToolTip(PlainText::toolTip(L(QStringLiteral("Next Match (↩)"))));
    m_close->setToolTip(PlainText::toolTip(L(QStringLiteral("Close Search (Esc)"))));
    refresh();
}

void FileSearchBar::refresh()
{
    if (!m_browser)
        return;
    const FileBrowserModel& browser = *m_browser;
    m_field->setPlaceholderText(L(QStringLiteral("Find in “%@” — e.g. nginx or *.log"),
                                  ByteNames::display(SFTPClient::name(browser.currentPath()))));
    m_spinner->setVisible(browser.isSearching());
    // The counter shows only when a search has finished and a result is selected. The index is
    // zero-based, so index 2 of 7 results reads "3/7".
    const bool counted = !browser.isSearching() && browser.searchIndex().has_value();
    m_counter->setVisible(counted);
    if (counted)
        m_counter->setText(QString::number(*browser.searchIndex() + 1) + QLatin1Char('/')
                           + QString::number(browser.searchResults().size()));
    // The arrows follow whether any results exist, even while a search is still running.
    const bool any = !browser.searchResults().isEmpty();
    m_previous->setEnabled(any);
    m_next->setEnabled(any);
    // An absent message hides the label and empties its text.
    m_message->setVisible(browser.searchMessage().has_value());
    m_message->setText(browser.searchMessage().value_or(QString()));
}

void FileSearchBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the strip appears, the keyboard goes to the query.
    m_field->setFocus(Qt::OtherFocusReason);
}

bool FileSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in the field is consumed even if the browser is gone, so it never reaches the field
    // or an enclosing dialog.
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (m_browser)
            m_browser->closeSearch();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
