/*
 * Builds the bar above the file tree: a home button, an editable path field, search, refresh and a
 * menu button. All of them forward to the FileBrowserModel held through a QPointer and do nothing
 * once it is gone. The bar follows the browser's signals: the field shows the current path
 * whenever it changes or the browser keeps its folder, the show-hidden check and the search icon
 * follow their browser flags, and the controls are enabled only while the status is ready. Labels
 * are set in retranslate, at construction and on every language change. Upload is not handled
 * here; it is passed on as uploadRequested.
 */
#include "OVUI/Files/FilePathBar.h"

#include "OVUI/Files/CopiedPath.h"

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"

#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ByteNames.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace {

QToolButton* barButton(const QString& symbol, QWidget* parent)
{
    // The button is flat, 24×24 pixels with a 16-pixel icon. NoFocus lets a click leave keyboard
    // focus where it was, such as in the path field.
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(24, 24);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The symbol drawn in the accent colour: the search toggle while the bar is asked for.
QIcon accentIcon(const QString& symbol, const QColor& color)
{
    // The pixmap is taken at device pixel ratio 2.0, which gives 32×32 pixels for a 16×16 icon,
    // before it is tinted.
    return QIcon(MaskTint::tinted(SymbolIcons::icon(symbol).pixmap(QSize(16, 16), 2.0), color));
}

}  // namespace

FilePathBar::FilePathBar(FileBrowserModel* browser, QWidget* parent) : QWidget(parent), m_browser(browser)
{
    setObjectName(QStringLiteral("file-path-bar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 5, 6, 5);
    layout->setSpacing(2);

    m_home = barButton(QStringLiteral("house"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("file-path-field"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The monospaced font is scaled to the bar's own size, so a 13-point widget font gives about
    // 11.96 points.
    mono.setPointSizeF(font().pointSizeF() * 0.92);
    m_path->setFont(mono);
    m_path->setContentsMargins(4, 0, 4, 0);
    m_search = barButton(QStringLiteral("magnifyingglass"), this);
    m_refresh = barButton(QStringLiteral("arrow.clockwise"), this);
    m_more = barButton(QStringLiteral("ellipsis.circle"), this);
    m_more->setFixedSize(26, 24);
    m_more->setPopupMode(QToolButton::InstantPopup);
    // This hides the drop-down arrow, so only the symbol shows.
    m_more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    layout->addWidget(m_home);
    layout->addWidget(m_path, 1);
    layout->addWidget(m_search);
    layout->addWidget(m_refresh);
    layout->addWidget(m_more);

    m_menu = new QMenu(this);
    // The actions are created without text; retranslate fills it in.
    m_showHidden = m_menu->addAction(QString());
    m_showHidden->setCheckable(true);
    m_copyPath = m_menu->addAction(QString());
    m_menu->addSeparator();
    m_newFolder = m_menu->addAction(QString());
    m_newFile = m_menu->addAction(QString());
    m_menu->addSeparator();
    m_upload = m_menu->addAction(QString());
    m_more->setMenu(m_menu);

    connect(m_home, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->goHome();
    });
    // As typed: a relative path is the server's to resolve.
    connect(m_path, &QLineEdit::returnPressed, this, [this] {
        if (m_browser)
            m_browser->open(typedPath());
    });
    connect(m_search, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->toggleSearch();
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        if (m_browser)
            m_browser->refresh();
    });
    connect(m_showHidden, &QAction::triggered, this, [this](bool checked) {
        if (m_browser)
            m_browser->setShowHidden(checked);
    });
    connect(m_copyPath, &QAction::triggered, this, [this] {
        if (!m_browser)
            return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(copiedPath(m_browser->currentPath()));
    });
    connect(m_newFolder, &QAction::triggered, this, [this] {
        if (m_browser)
            m_browser->requestNewFolder();
    });
    connect(m_newFile, &QAction::triggered, this, [this] {
        if (m_browser)
            m_browser->requestNewFile();
    });
    // The bar only passes the request on; whatever is connected to uploadRequested chooses the
    // files.
    connect(m_upload, &QAction::triggered, this, &FilePathBar::uploadRequested);

    // The browser must be non-null at construction: its path, flags and signals are used here
    // directly.
    m_path->setText(ByteNames::display(browser->currentPath()));
    auto showCurrent = [this] {
        if (m_browser)
            m_path->setText(ByteNames::display(m_browser->currentPath()));
    };
    connect(browser, &FileBrowserModel::currentPathChanged, this, showCurrent);
    // A path typed and not reached does not stay as if it were the folder shown.
    connect(browser, &FileBrowserModel::folderKept, this, showCurrent);
    connect(browser, &FileBrowserModel::showHiddenChanged, this, [this] {
        if (m_browser)
            m_showHidden->setChecked(m_browser->showHidden());
    });
    m_showHidden->setChecked(browser->showHidden());
    connect(browser, &FileBrowserModel::statusChanged, this, &FilePathBar::refreshEnabled);
    connect(browser, &FileBrowserModel::isSearchVisibleChanged, this, &FilePathBar::refreshSearchIcon);
    connect(&L10n::shared(), &L10n::languageChanged, this, &FilePathBar::retranslate);
    // These calls give the labels, enabled states and search icon their first values, since the
    // signals only report later changes.
    retranslate();
    refreshEnabled();
    refreshSearchIcon();
}

void FilePathBar::retranslate()
{
    m_home->setToolTip(PlainText::toolTip(L(QStringLiteral("Home Folder"))));
    m_path->setPlaceholderText(L(QStringLiteral("Path")));
    m_search->setToolTip(PlainText::toolTip(L(QStringLiteral("Find in This Folder"))));
    m_refresh->setToolTip(PlainText::toolTip(L(QStringLiteral("Refresh"))));
    m_more->setToolTip(PlainText::toolTip(L(QStringLiteral("More"))));
    m_showHidden->setText(PlainText::mnemonicFree(L(QStringLiteral("Show Hidden Files"))));
    m_copyPath->setText(PlainText::mnemonicFree(L(QStringLiteral("Copy Current Path"))));
    m_newFolder->setText(PlainText::mnemonicFree(L(QStringLiteral("New Folder…"))));
    m_newFile->setText(PlainText::mnemonicFree(L(QStringLiteral("New File…"))));
    m_upload->setText(PlainText::mnemonicFree(L(QStringLiteral("Upload…"))));
}

QString FilePathBar::typedPath() const
{
    return ByteNames::typedOver(m_path->text(), m_browser ? m_browser->currentPath() : QString());
}

void FilePathBar::refreshEnabled()
{
    // Any status other than ready disables all five controls, including the menu button.
    const bool ready = m_browser && m_browser->status().kind == FileBrowserStatus::Kind::ready;
    for (QWidget* element :
         {static_cast<QWidget*>(m_home), static_cast<QWidget*>(m_path), static_cast<QWidget*>(m_search),
          static_cast<QWidget*>(m_refresh), static_cast<QWidget*>(m_more)})
        element->setEnabled(ready);
}

void FilePathBar::refreshSearchIcon()
{
    const bool requested = m_browser && m_browser->isSearchVisible();
    // The tint is applied to the pixmap once, in the palette's highlight colour of the moment, so
    // a palette change has to build the icon again.
    m_search->setIcon(requested ? accentIcon(QStringLiteral("magnifyingglass"), palette().color(QPalette::Highlight))
                                : SymbolIcons::icon(QStringLiteral("magnifyingglass")));
    m_search->setProperty("accented", requested);
}

void FilePathBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The tinted icon still has the old highlight colour, so it is rebuilt.
    if (event->type() == QEvent::PaletteChange)
        refreshSearchIcon();
}
