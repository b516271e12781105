#include "OVUI/Sidebar/SidebarView.h"

#include "OVUI/Model/AppModel.h"
#include "OVUI/Files/FileBrowserPanel.h"
#include "OVL10n/L10n.h"
#include "OVUI/Sidebar/SessionListView.h"
#include "OVUI/Sidebar/SidebarModeButton.h"
#include "OVUI/Model/SidebarState.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Support/SymbolLabel.h"

#include "OVTerminal/TerminalTab.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>

namespace {

QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QToolButton* barButton(const QString& symbol, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(34, 30);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QWidget* unavailableContent(QWidget* parent, const QString& symbol, QLabel*& title, QLabel*& text)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    // Centred between stretches, the lines themselves take the whole width: a
    // wrapped line is measured and drawn at the width it is given.
    layout->addStretch(1);
    auto* icon = new SymbolLabel(symbol, 40, box);
    title = plainLabel(box);
    title->setAlignment(Qt::AlignCenter);
    // A long title in another language or a large font takes a second line
    // rather than running out of a narrow column.
    title->setWordWrap(true);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    title->setFont(font);
    text = plainLabel(box);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
    return box;
}

}  // namespace

SidebarView::SidebarView(AppModel& model, SidebarState& sidebar, QWidget* parent)
    : QWidget(parent), m_model(&model), m_sidebar(&sidebar)
{
    // The least width is the larger of the column's own and what its rows need
    // (minimumSizeHint), so a large desktop font widens it instead of cutting
    // the page switch or the bottom bar.
    setMaximumWidth(600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The page switch.
    auto* modes = new QHBoxLayout;
    m_modes = modes;
    modes->setContentsMargins(10, 6, 10, 6);
    modes->setSpacing(4);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    m_sessionsMode = new SidebarModeButton(QStringLiteral("server.rack"), this);
    m_sessionsMode->setObjectName(QStringLiteral("sidebar-sessions-mode"));
    m_filesMode = new SidebarModeButton(QStringLiteral("folder"), this);
    m_filesMode->setObjectName(QStringLiteral("sidebar-files-mode"));
    for (SidebarModeButton* button : {m_sessionsMode, m_filesMode}) {
        button->setFocusPolicy(Qt::TabFocus);
        group->addButton(button);
        modes->addWidget(button);
    }
    layout->addLayout(modes);
    connect(m_sessionsMode, &QAbstractButton::clicked, this, [this] {
        if (m_sidebar)
            m_sidebar->setMode(SidebarMode::sessions);
    });
    connect(m_filesMode, &QAbstractButton::clicked, this, [this] {
        if (m_sidebar)
            m_sidebar->setMode(SidebarMode::files);
    });

    // The search field, for the session list only.
    m_searchRow = new QWidget(this);
    m_search = new QLineEdit(m_searchRow);
    m_search->setObjectName(QStringLiteral("sidebar-search"));
    // The clear button shows only while the field holds text. Making it has the
    // style look its icon up in the icon theme, which reads the theme's whole
    // description first: it is made when the field first holds text, not with
    // the window.
    const auto offerClearButton = [this](const QString& text) {
        if (!text.isEmpty() && !m_search->isClearButtonEnabled())
            m_search->setClearButtonEnabled(true);
    };
    connect(m_search, &QLineEdit::textChanged, this, offerClearButton);
    m_search->setText(sidebar.searchText());
    auto* searchBox = new QHBoxLayout(m_searchRow);
    searchBox->setContentsMargins(10, 0, 10, 6);
    searchBox->addWidget(m_search);
    layout->addWidget(m_searchRow);
    m_search->installEventFilter(this);
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_sidebar)
            m_sidebar->setSearchText(text);
    });
    connect(&sidebar, &SidebarState::searchTextChanged, this, [this] {
        if (m_sidebar && m_search->text() != m_sidebar->searchText())
            m_search->setText(m_sidebar->searchText());
    });

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    // The session list with its empty state and bottom bar.
    m_listPage = new QWidget(m_stack);
    auto* pageLayout = new QVBoxLayout(m_listPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    m_list = new SessionListView(model, sidebar, m_listPage);
    pageLayout->addWidget(m_list, 1);
    m_emptyState = unavailableContent(m_list, QStringLiteral("server.rack"), m_emptyTitle, m_emptyText);
    m_emptyState->setObjectName(QStringLiteral("sidebar-empty-state"));
    m_emptyButton = new QToolButton(m_emptyState);
    m_emptyButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* emptyLayout = static_cast<QVBoxLayout*>(m_emptyState->layout());
    emptyLayout->insertWidget(emptyLayout->count() - 1, m_emptyButton, 0, Qt::AlignHCenter);
    connect(m_emptyButton, &QToolButton::clicked, this, [this] {
        if (m_model)
            m_model->newSession(std::nullopt);
    });
    m_list->viewport()->installEventFilter(this);
    // Its lines change size with the font and the language; the rows above it
    // change with the library and the search.
    m_emptyState->installEventFilter(this);
    connect(m_list->model(), &QAbstractItemModel::modelReset, this, &SidebarView::placeEmptyState);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(4);
    m_newSession = barButton(QStringLiteral("plus"), m_listPage);
    m_newSession->setObjectName(QStringLiteral("sidebar-new-session"));
    m_newFolder = barButton(QStringLiteral("folder.badge.plus"), m_listPage);
    m_newFolder->setObjectName(QStringLiteral("sidebar-new-folder"));
    m_count = plainLabel(m_listPage);
    m_count->setObjectName(QStringLiteral("sidebar-session-count"));
    m_count->setContentsMargins(0, 0, 6, 0);
    // The window's settings item: the main window keeps no toolbar row for it.
    m_settings = barButton(QStringLiteral("gearshape"), m_listPage);
    m_settings->setObjectName(QStringLiteral("sidebar-settings"));
    bar->addWidget(m_newSession);
    bar->addWidget(m_newFolder);
    bar->addStretch(1);
    bar->addWidget(m_count);
    bar->addWidget(m_settings);
    pageLayout->addLayout(bar);
    connect(m_newSession, &QToolButton::clicked, this, [this] {
        if (m_model && m_sidebar)
            m_model->newSession(m_model->folderForNewItems(m_sidebar->selection()));
    });
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_sidebar)
            m_sidebar->requestSettings();
    });
    connect(m_newFolder, &QToolButton::clicked, this, [this] {
        if (m_model && m_sidebar)
            m_model->requestNewFolder(m_model->folderForNewItems(m_sidebar->selection()));
    });
    m_stack->addWidget(m_listPage);

    // The files page without a browser to show: no tab, or a local shell.
    m_filesPlaceholder = unavailableContent(m_stack, QStringLiteral("folder"), m_filesTitle, m_filesText);
    m_filesPlaceholder->setObjectName(QStringLiteral("sidebar-files-placeholder"));
    m_stack->addWidget(m_filesPlaceholder);

    connect(&sidebar, &SidebarState::modeChanged, this, &SidebarView::refreshMode);
    connect(&model, &AppModel::libraryChanged, this, &SidebarView::refreshLibrary);
    // The list announces an opened tab with its browser and a closed one without.
    connect(&model.workspace(), &TabWorkspace::selectedTabIDChanged, this, &SidebarView::followSelectedTab);
    connect(&model.workspace(), &TabWorkspace::tabsChanged, this, &SidebarView::refreshMode);
    connect(&L10n::shared(), &L10n::languageChanged, this, &SidebarView::retranslate);
    retranslate();
    refreshMode();
}

void SidebarView::retranslate()
{
    m_sessionsMode->setText(L("Sessions"));
    m_filesMode->setText(L("SFTP"));
    m_search->setPlaceholderText(L("Search sessions"));
    m_emptyTitle->setText(L("No Sessions"));
    m_emptyText->setText(L("Create a session to connect over SSH."));
    m_emptyButton->setText(L("New Session"));
    m_newSession->setToolTip(L("New Session (⌘N)").toHtmlEscaped());
    m_newFolder->setToolTip(L("New Folder (⇧⌘N)").toHtmlEscaped());
    m_settings->setToolTip(L("Settings (⌘,)").toHtmlEscaped());
    m_settings->setAccessibleName(L("Settings"));
    m_filesTitle->setText(L("No SFTP Session"));
    m_filesText->setText(L("Open an SSH session to browse its files here."));
    refreshLibrary();
}

void SidebarView::refreshMode()
{
    if (!m_model || !m_sidebar)
        return;
    const bool files = m_sidebar->mode() == SidebarMode::files;
    m_sessionsMode->setChecked(!files);
    m_filesMode->setChecked(files);
    m_searchRow->setVisible(!files);
    if (files)
        refreshFilesPage();
    else
        m_stack->setCurrentWidget(m_listPage);
}

void SidebarView::followSelectedTab()
{
    if (!m_model || !m_sidebar)
        return;
    // Told only when the selection really changed: an ssh tab shows its files, a
    // local tab or none the sessions. The switch and its shortcut still change
    // the page by hand afterwards.
    const TabRecord* record = m_model->workspace().selectedRecord();
    m_sidebar->setMode(record && record->browser ? SidebarMode::files : SidebarMode::sessions);
    refreshMode();
}

void SidebarView::dropFilesPanel()
{
    if (!m_filesPanel)
        return;
    // Later: the change may come from inside one of the panel's own handlers.
    m_filesPanel->hide();
    m_filesPanel->deleteLater();
    m_filesPanel = nullptr;
}

void SidebarView::refreshFilesPage()
{
    const TabRecord* record = m_model->workspace().selectedRecord();
    FileBrowserModel* browser = record ? record->browser.get() : nullptr;
    if (!browser) {
        dropFilesPanel();
        m_stack->setCurrentWidget(m_filesPlaceholder);
        return;
    }
    if (!m_filesPanel || m_filesPanel->browser() != browser) {
        dropFilesPanel();
        m_filesPanel = new FileBrowserPanel(browser, record->tab.get(), record->editors, m_stack);
        m_stack->addWidget(m_filesPanel);
    }
    m_stack->setCurrentWidget(m_filesPanel);
}

void SidebarView::refreshLibrary()
{
    if (!m_model)
        return;
    const SessionLibrary& library = m_model->library();
    const qint64 count = library.sessions.size();
    m_count->setText(LN(count, QStringLiteral("%@ session"), QStringLiteral("%@ sessions")));
    m_emptyState->setVisible(library.sessions.isEmpty() && library.folders.isEmpty());
    placeEmptyState();
}

QSize SidebarView::minimumSizeHint() const
{
    // The page switch, and the session list's page with its bottom bar.
    const int needed = std::max(m_modes->minimumSize().width(), m_listPage->minimumSizeHint().width());
    return {std::max(leastWidth, needed), QWidget::minimumSizeHint().height()};
}

void SidebarView::placeEmptyState()
{
    // Centred in the room the list leaves below its rows (the group header that
    // stays over an empty library), at the height its wrapped lines need at that
    // width: squeezed into less, its lines would run into one another.
    if (m_emptyState->isHidden())
        return;
    QRect area = m_list->viewport()->geometry();
    // Asked of the rows themselves: the list may not have laid them out yet.
    int rowsHeight = 0;
    if (const QAbstractItemModel* rows = m_list->model())
        for (int row = 0; row < rows->rowCount(); ++row)
            rowsHeight += std::max(0, m_list->sizeHintForRow(row));
    area.setTop(std::min(area.bottom(), area.top() + rowsHeight));
    const int width = area.width();
    const int height = m_emptyState->hasHeightForWidth() ? m_emptyState->heightForWidth(width)
                                                         : m_emptyState->sizeHint().height();
    const int top = area.top() + std::max(0, (area.height() - height) / 2);
    m_emptyState->setGeometry(QRect(area.left() + (area.width() - width) / 2, top, width, height));
    m_emptyState->raise();
}

void SidebarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeEmptyState();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_list->viewport() && event->type() == QEvent::Resize)
        || (watched == m_emptyState && event->type() == QEvent::LayoutRequest))
        placeEmptyState();
    // Escape clears a search, as in the desktop's other search fields.
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_search->text().isEmpty()) {
            m_search->clear();
            if (m_sidebar)
                m_sidebar->setSearchText(QString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
