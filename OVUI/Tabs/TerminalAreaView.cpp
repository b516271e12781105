#include "OVUI/Tabs/TerminalAreaView.h"

#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/TextTrim.h"
#include "OVSSH/SSHLauncher.h"
#include "OVSSH/ShellWords.h"
#include "OVUI/Monitor/ServerStatusBar.h"
#include "OVUI/Support/CutTextLabel.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SessionColorPalette.h"
#include "OVUI/Support/MaskTint.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Support/SymbolLabel.h"
#include "OVUI/Tabs/TabStripView.h"
#include "OVTerminal/TerminalHostView.h"
#include "OVTerminal/TerminalTab.h"
#include "OVTerminal/TerminalTabView.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// A recent session's row: as wide as its name and target need while there is
// room, and narrower where there is not, its texts then cut with "…" (a long name
// in a narrow window would otherwise run past its edge and hide the target).
class RecentSessionRow : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override
    {
        return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint();
    }
};

QString trimmedName(const Session& session)
{
    QString name = session.name;
    while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t'))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t'))
        name.chop(1);
    return name.isEmpty() ? session.target() : name;
}

}  // namespace

// --- Ended-session banner ----------------------------------------------------------

DisconnectedBanner::DisconnectedBanner(std::shared_ptr<TerminalTab> tab, QWidget* parent)
    : QWidget(parent), m_tab(std::move(tab))
{
    setObjectName(QStringLiteral("disconnected-banner"));
    setAutoFillBackground(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_label = PlainText::label(QString(), this);
    m_label->setObjectName(QStringLiteral("banner-text"));
    m_label->setWordWrap(true);
    m_label->setMaximumWidth(maximumTextWidth);
    // A command on one line in the terminal's kind of font: a line break would
    // fall after one of its hyphens, and what is copied would no longer run.
    m_remedy = PlainText::label(QString(), this);
    m_remedy->setObjectName(QStringLiteral("banner-remedy"));
    m_remedy->setWordWrap(false);
    m_remedy->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_remedy->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_remedy->hide();
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("banner-restart"));
    m_button->setAutoDefault(false);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_label);
    texts->addWidget(m_remedy);
    row->addWidget(m_icon);
    row->addLayout(texts);
    row->addWidget(m_button);
    std::shared_ptr<TerminalTab> t = m_tab;
    connect(m_button, &QPushButton::clicked, this, [t] { t->reconnect(); });
    connect(m_tab.get(), &TerminalTab::stateChanged, this, &DisconnectedBanner::refresh);
    connect(&L10n::shared(), &L10n::languageChanged, this, &DisconnectedBanner::refresh);
    refresh();
}

std::optional<QString> DisconnectedBanner::text(const TerminalTab& tab)
{
    const TerminalTab::State& state = tab.state();
    using Kind = TerminalTab::State::Kind;
    if (state.kind == Kind::failed)
        return state.failure();
    if (state.kind != Kind::exited)
        return std::nullopt;
    const std::optional<int> code = state.exitCode;
    if (tab.isLocal()) {
        if (!code || *code == 0)
            return L("Shell exited");
        return L("%@ (exit code %@)", L("Shell exited"), qint64(*code));
    }
    if (const std::optional<QString> command = remedy(tab))
        return L("The host key has changed and ssh refused to connect. If you trust the new key, run %@", *command);
    if (!code)
        return L("Connection closed");
    if (*code == 0)
        return L("Session ended");
    return L("%@ (exit code %@)", L("Connection closed"), qint64(*code));
}

std::optional<QString> DisconnectedBanner::remedy(const TerminalTab& tab)
{
    const TerminalTab::State& state = tab.state();
    if (tab.isLocal() || state.kind != TerminalTab::State::Kind::exited || !state.changedHostKey)
        return std::nullopt;
    return QStringLiteral("ssh-keygen -R ") + ShellWords::quote(*state.changedHostKey);
}

bool DisconnectedBanner::showsWholeText(const TerminalTab& tab)
{
    const TerminalTab::State& state = tab.state();
    if (remedy(tab))
        return true;
    if (state.kind != TerminalTab::State::Kind::failed || !state.error)
        return false;
    try {
        std::rethrow_exception(state.error);
    } catch (const LaunchUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

void DisconnectedBanner::refresh()
{
    const std::optional<QString> shown = text(*m_tab);
    setVisible(shown.has_value());
    if (!shown)
        return;
    // A refused host key is a warning too.
    const bool failed = m_tab->state().kind == TerminalTab::State::Kind::failed || m_tab->state().changedHostKey;
    QPixmap mark = SymbolIcons::icon(failed ? QStringLiteral("exclamationmark.triangle.fill")
                                            : QStringLiteral("bolt.horizontal.circle"))
                       .pixmap(16, 16);
    // The same warning orange as the failed tab's mark in the strip.
    if (failed)
        mark = MaskTint::tinted(mark, QColor(255, 149, 0));
    m_icon->setPixmap(mark);
    const std::optional<QString> command = remedy(*m_tab);
    QString message = *shown;
    // The sentence that leads to the command above it, the command on its own line.
    if (command && message.endsWith(*command))
        message = message.chopped(command->size()).trimmed();
    m_remedy->setText(command.value_or(QString()));
    m_remedy->setVisible(command.has_value());
    // A failure of ssh's can be long (its whole complaint): two lines of it, the
    // rest in the tooltip. The application's own account of what to do shows
    // whole, to be read and selected.
    const bool whole = showsWholeText(*m_tab);
    const QString cut = whole ? LineCut::cut(message, m_label->font(), maximumTextWidth, 1000)
                              : twoLines(message, m_label->font(), maximumTextWidth);
    m_label->setText(whole ? message : cut);
    m_label->setToolTip(whole || cut == message ? QString() : Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal));
    m_label->setTextInteractionFlags(whole ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                           : Qt::NoTextInteraction);
    // A wrapping label in a row is laid out at its narrowest width; without a
    // minimum a short message such as "Shell exited (exit code 3)" breaks in two.
    const QFontMetrics metrics(m_label->font());
    int widest = 0;
    for (const QString& line : cut.split(u'\n'))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    m_label->setMinimumWidth(qMin(maximumTextWidth, widest + 2));
    m_label->setMaximumHeight(whole ? QWIDGETSIZE_MAX : metrics.lineSpacing() * 2 + 2);
    m_button->setText(PlainText::mnemonicFree(m_tab->isLocal() ? L("Restart  ⌘R") : L("Reconnect  ⌘R")));
    adjustSize();
}

QString DisconnectedBanner::twoLines(const QString& text, const QFont& font, int width)
{
    return LineCut::cut(text, font, width, 2);
}

void DisconnectedBanner::changeEvent(QEvent* event)
{
    // The symbol is a pixmap in the palette's colours.
    if (event->type() == QEvent::PaletteChange && m_button)
        refresh();
    QWidget::changeEvent(event);
}

void DisconnectedBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r = QRectF(contentsRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.92f);
    p.fillPath(capsule, fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15f);
    p.setPen(edge);
    p.drawPath(capsule);
}

// --- Empty state ---------------------------------------------------------------------

EmptyStateView::EmptyStateView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("empty-state"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(20);
    column->addStretch(1);

    column->addWidget(new SymbolLabel(QStringLiteral("terminal"), 48, this), 0, Qt::AlignHCenter);

    QLabel* title = PlainText::label(L("No Open Sessions"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    column->addWidget(title, 0, Qt::AlignHCenter);

    QLabel* hint = PlainText::label(
        L("Double-click a session in the sidebar to connect, or open a terminal on this Mac."), this);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_newSession = new QPushButton(PlainText::mnemonicFree(L("New Session…")), this);
    m_newSession->setObjectName(QStringLiteral("empty-new-session"));
    m_localTerminal = new QPushButton(PlainText::mnemonicFree(L("Start Local Terminal")), this);
    m_localTerminal->setObjectName(QStringLiteral("empty-local-terminal"));
    m_localTerminal->setDefault(true);
    buttons->addWidget(m_newSession);
    buttons->addWidget(m_localTerminal);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(m_newSession, &QPushButton::clicked, this, [this] { m_model.newSession(std::nullopt); });
    connect(m_localTerminal, &QPushButton::clicked, this, [this] { m_model.openTab(TerminalTab::Target::local()); });

    m_recent = new QWidget(this);
    m_recentLayout = new QVBoxLayout(m_recent);
    m_recentLayout->setContentsMargins(0, 8, 0, 0);
    m_recentLayout->setSpacing(6);
    m_recentHeading = PlainText::label(L("Recent"), m_recent);
    QFont headline = m_recentHeading->font();
    headline.setBold(true);
    m_recentHeading->setFont(headline);
    m_recentHeading->setForegroundRole(QPalette::PlaceholderText);
    m_recentLayout->addWidget(m_recentHeading);
    column->addWidget(m_recent, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&m_model, &AppModel::libraryChanged, this, &EmptyStateView::refreshRecent);
    connect(&m_model.workspace(), &TabWorkspace::tabsChanged, this, &EmptyStateView::refreshRecent);
    connect(&L10n::shared(), &L10n::languageChanged, this, [this, title, hint] {
        title->setText(L("No Open Sessions"));
        hint->setText(L("Double-click a session in the sidebar to connect, or open a terminal on this Mac."));
        m_newSession->setText(PlainText::mnemonicFree(L("New Session…")));
        m_localTerminal->setText(PlainText::mnemonicFree(L("Start Local Terminal")));
        m_recentHeading->setText(L("Recent"));
    });
    refreshRecent();
}

QList<QPushButton*> EmptyStateView::recentButtons() const
{
    QList<QPushButton*> buttons;
    for (int i = 0; i < m_recentLayout->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(m_recentLayout->itemAt(i)->widget()))
            buttons.append(b);
    return buttons;
}

void EmptyStateView::refreshRecent()
{
    for (QPushButton* b : recentButtons()) {
        m_recentLayout->removeWidget(b);
        b->deleteLater();
    }
    const QList<Session> recent = m_model.recentSessions();
    m_recent->setVisible(!recent.isEmpty());
    for (const Session& session : recent) {
        // Names and hosts are the user's text: labels show them as written. The
        // name reads like a link, the target under it in the secondary style.
        auto* row = new RecentSessionRow(m_recent);
        row->setObjectName(QStringLiteral("empty-recent-session"));
        row->setFlat(true);
        // A button keeps the width it asks for; this one may be cut.
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->setCursor(Qt::PointingHandCursor);
        row->setAccessibleName(trimmedName(session) + QStringLiteral(", ") + session.target());
        // Read whole where the row is cut.
        row->setToolTip(PlainText::toolTip(trimmedName(session) + QStringLiteral("\n") + session.target()));
        auto* content = new QHBoxLayout(row);
        content->setContentsMargins(6, 2, 6, 2);
        content->setSpacing(6);
        auto* mark = new QLabel(row);
        mark->setPixmap(
            MaskTint::tinted(SymbolIcons::icon(session.icon.value_or(QStringLiteral("terminal"))).pixmap(16, 16),
                             session.color ? SessionColorPalette::color(*session.color, palette())
                                           : palette().color(QPalette::Highlight)));
        const auto cutText = [row](const QString& text, const QString& objectName) {
            auto* label = new CutTextLabel(1, row);
            label->setObjectName(objectName);
            label->askForWholeWidth();
            label->setFullText(text);
            return label;
        };
        CutTextLabel* name = cutText(trimmedName(session), QStringLiteral("recent-name"));
        name->setForegroundRole(QPalette::Link);
        CutTextLabel* target = cutText(session.target(), QStringLiteral("recent-target"));
        target->setForegroundRole(QPalette::PlaceholderText);
        for (QLabel* label : std::initializer_list<QLabel*>{mark, name, target}) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(label);
        }
        content->addStretch(1);
        const QUuid id = session.id;
        connect(row, &QPushButton::clicked, this, [this, id] { m_model.connectSession(id); });
        m_recentLayout->addWidget(row, 0, Qt::AlignLeft);
    }
}

// The recent sessions' marks are pixmaps in the palette's colours: draw them
// again when the appearance switches.
void EmptyStateView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_recentLayout && isVisible())
        refreshRecent();
    QWidget::changeEvent(event);
}

void EmptyStateView::showEvent(QShowEvent* event)
{
    refreshRecent();
    QWidget::showEvent(event);
}

// --- Terminal area -------------------------------------------------------------------

TerminalAreaView::TerminalAreaView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("terminal-area"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_strip = new TabStripView(m_model, this);
    column->addWidget(m_strip);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    m_divider = line;
    column->addWidget(m_divider);
    m_stack = new QStackedWidget(this);
    m_empty = new EmptyStateView(m_model, m_stack);
    m_terminalPage = new QWidget(m_stack);
    auto* grid = new QGridLayout(m_terminalPage);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_terminalPage);
    column->addWidget(m_stack, 1);

    connect(&m_model.workspace(), &TabWorkspace::tabsChanged, this, &TerminalAreaView::update);
    connect(&m_model.workspace(), &TabWorkspace::selectedTabIDChanged, this, &TerminalAreaView::update);
    connect(&m_model.settings(), &AppSettings::monitorEnabledChanged, this, &TerminalAreaView::update);
    update();
}

ServerStatusBar* TerminalAreaView::statusBar() const
{
    return m_statusBar;
}

bool TerminalAreaView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

void TerminalAreaView::update()
{
    // Each tab's session gets its view as the tab appears, before its child starts:
    // the child starts with the size of the terminal it is shown in.
    for (const std::shared_ptr<TerminalTab>& each : m_model.workspace().tabs())
        TerminalTabView::make(*each);
    const bool hasTabs = !m_model.workspace().tabs().isEmpty();
    m_strip->setVisible(hasTabs);
    m_divider->setVisible(hasTabs);

    const std::shared_ptr<TerminalTab> tab = m_model.workspace().selectedTab();
    if (!tab) {
        m_shownTab.reset();
        delete m_container;
        delete m_banner;
        updateStatusBar(nullptr);
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    if (m_shownTab != tab->id() || !m_container) {
        // Selecting another tab replaces the host view; the terminal view itself
        // belongs to its tab and survives the container.
        delete m_container;
        delete m_banner;
        auto* grid = static_cast<QGridLayout*>(m_terminalPage->layout());
        m_container = TerminalViewRepresentable{tab.get()}.makeView(m_terminalPage);
        // The banner has a row of its own under the terminal, never over it: the
        // terminal gives up rows while it shows, so its last line (the exit code and
        // the hint) stays in view. A hidden banner's row takes no room.
        grid->addWidget(m_container, 0, 0);
        m_banner = new DisconnectedBanner(tab, m_terminalPage);
        grid->addWidget(m_banner, 1, 0, Qt::AlignHCenter);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 0);
        m_banner->setContentsMargins(0, DisconnectedBanner::verticalGap, 0, DisconnectedBanner::verticalGap);
        m_shownTab = tab->id();
    } else {
        TerminalViewRepresentable{tab.get()}.updateView(m_container);
    }
    updateStatusBar(tab);
    m_stack->setCurrentWidget(m_terminalPage);
}

// Under the terminal, a divider and the tab's status bar while monitoring is on
// and the tab has a monitor (ssh tabs only). Each tab gets a bar of its own, so
// only the tab on screen samples its host.
void TerminalAreaView::updateStatusBar(const std::shared_ptr<TerminalTab>& tab)
{
    std::shared_ptr<ServerMonitor> monitor;
    if (tab && m_model.settings().monitorEnabled()) {
        if (const TabRecord* record = m_model.workspace().record(tab->id()))
            monitor = record->monitor;
    }
    if (m_statusBar && (!monitor || m_statusBar->monitor() != monitor.get() || m_statusBar->tab() != tab.get())) {
        delete m_statusBar;
        delete m_statusDivider;
    }
    if (!monitor || m_statusBar)
        return;
    auto* grid = static_cast<QGridLayout*>(m_terminalPage->layout());
    auto* line = new QFrame(m_terminalPage);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    m_statusDivider = line;
    grid->addWidget(line, 2, 0);
    m_statusBar = new ServerStatusBar(m_model, tab, monitor, m_terminalPage);
    grid->addWidget(m_statusBar, 3, 0);
    line->show();
    m_statusBar->show();
}
