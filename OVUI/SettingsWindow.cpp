/*
 * Builds the settings dialog as one scroll area of grouped sections and keeps it bound both ways
 * to the app settings. A user action on a control calls the matching AppSettings setter. Each
 * settings change signal runs syncFromModel, which writes the stored values back into the controls
 * while their own signals are muted, so no write loops back to the model. A language change
 * rebuilds every widget and then syncs them again. The X11 status line is refreshed from the X11
 * service's change signal and on each show.
 */
#include "OVUI/SettingsWindow.h"

#include "OVL10n/AppLanguage.h"
#include "OVUI/Model/AppModel.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Desktop/DesktopOpener.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVSSH/TerminalEnvironment.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Word wrap lets a long text break over several lines within its row.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    QLabel* label = PlainText::label(text, parent);
    label->setWordWrap(true);
    return label;
}

// A plain label shrunk to 90% of its font's point size (13 pt becomes 11.7 pt) and drawn in the
// palette's placeholder colour, for the notes under controls.
QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A toggle with its title and, under it, a description in secondary text.
QCheckBox* toggle(QVBoxLayout* into, const QString& title, const QString& description, QWidget* parent)
{
    auto* box = new QCheckBox(PlainText::mnemonicFree(title), parent);
    into->addWidget(box);
    // An empty description adds no label, so no blank gap is left under the box.
    if (!description.isEmpty()) {
        QLabel* d = secondaryLabel(description, parent);
        // Indented 24 px so the description sits under the title rather than at the box's edge,
        // with 4 px before the next row.
        d->setContentsMargins(24, 0, 0, 4);
        into->addWidget(d);
    }
    return box;
}

// The group box is only added to the column here; the caller gives it its own layout.
QGroupBox* section(QVBoxLayout* into, const QString& header, QWidget* parent)
{
    auto* group = new QGroupBox(PlainText::mnemonicFree(header), parent);
    into->addWidget(group);
    return group;
}

// findData returns -1 when no item holds the value, and setCurrentIndex(-1) then leaves the combo
// with no current row.
int indexOfData(const QComboBox* combo, const QVariant& value)
{
    return combo->findData(value);
}

}  // namespace

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("settings-window"));
    resize(480, 600);
    // This outer layout lasts as long as the dialog; build() only adds and replaces the scroll
    // area inside it, and reaches it through layout().
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Must run before the connections below: it creates every control that syncFromModel and
    // refreshX11Status write to.
    build();

    // Any of these twelve setting changes, made here or elsewhere in the app, re-runs
    // syncFromModel, which rewrites every control from the model.
    for (auto signal : {&AppSettings::appearanceChanged, &AppSettings::fontSizeChanged,
                        &AppSettings::highlightOutputChanged, &AppSettings::showLocalBannerChanged,
                        &AppSettings::confirmMultilinePasteChanged, &AppSettings::pasteTypographyChanged,
                        &AppSettings::showSessionBannerChanged, &AppSettings::controlPersistMinutesChanged,
                        &AppSettings::monitorEnabledChanged, &AppSettings::monitorIntervalChanged,
                        &AppSettings::x11HiDPIChanged, &AppSettings::x11CommandShortcutsChanged})
        connect(&m_model.settings(), signal, this, &SettingsWindow::syncFromModel);
    // The X11 row follows the X side while the window is open: a start, a failure,
    // windows opening and closing.
    connect(&m_model.x11(), &X11Service::changed, this, &SettingsWindow::refreshX11Status);
    // Every text of the window follows the interface language at once.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] { build(); });
}

void SettingsWindow::build()
{
    // deleteLater defers the deletion to the event loop, so a signal from one of the old controls
    // that led here can still return into a live widget.
    if (m_content)
        m_content->deleteLater();
    setWindowTitle(L("Settings"));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // m_content holds the whole set of controls from this build. The next build deletes it, and
    // every control pointer set below goes with it.
    m_content = scroll;
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(12);
    scroll->setWidget(form);
    // layout() is the QVBoxLayout made in the constructor, so the cast holds.
    static_cast<QVBoxLayout*>(layout())->addWidget(scroll);

    // The sections appear top to bottom in this order. Each builder sets its member pointers,
    // which syncFromModel then reads.
    buildAppearance(column, form);
    buildTerminal(column, form);
    buildPaste(column, form);
    buildSSH(column, form);
    buildMonitoring(column, form);
    buildX11(column, form);
    buildData(column, form);
    column->addStretch(1);

    // There is no horizontal scrolling: the window is at least as wide as its
    // widest row plus the vertical scroll bar, so no control ends under the bar
    // or past the edge (the Russian texts are wider than the English ones).
    const int needed = form->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width();
    // Example: a form that needs 460 px and a 15 px scroll bar give 475. The scroll area never
    // shrinks below that, and a 450 px window grows to 475 while keeping its height.
    scroll->setMinimumWidth(needed);
    // The window only grows here: one already wider than needed, such as the default 480, is left
    // as it is.
    if (width() < needed)
        resize(needed, height());

    // The fresh controls start empty, so they are filled from the model and the X11 service right
    // away. This also covers the rebuild after a language change.
    syncFromModel();
    refreshX11Status();
}

// Theme and language.
void SettingsWindow::buildAppearance(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, L("Appearance"), form);
    auto* v = new QVBoxLayout(g);
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Theme"), g));
    // The group is parented to the section box, so it is deleted with the rest on the next
    // rebuild.
    m_theme = new QButtonGroup(g);
    for (AppearanceMode mode : AppearanceModes::allCases) {
        // Any mode other than system or light gets the Dark title.
        const QString title = mode == AppearanceMode::system  ? L("System")
                              : mode == AppearanceMode::light ? L("Light")
                                                              : L("Dark");
        auto* button = new QRadioButton(PlainText::mnemonicFree(title), g);
        // The button's id is the mode's integer value. idClicked hands that id back, and
        // syncFromModel uses it to find the button to check.
        m_theme->addButton(button, int(mode));
        row->addWidget(button);
    }
    row->addStretch(1);
    v->addLayout(row);
    // idClicked fires only on a user's click, never on setChecked, so syncFromModel can check a
    // button without writing the appearance back.
    connect(m_theme, &QButtonGroup::idClicked, this,
            [this](int id) { m_model.settings().setAppearance(AppearanceMode(id)); });

    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(plainLabel(L("Language"), g));
    m_language = new QComboBox(g);
    for (AppLanguage language : AppLanguages::allCases)
        m_language->addItem(AppLanguages::nativeName(language), QVariant::fromValue(language));
    languageRow->addWidget(m_language, 1);
    v->addLayout(languageRow);
    v->addWidget(
        secondaryLabel(L("The standard menus and file dialogs of macOS switch after Orvalis is restarted."), g));
    // activated fires only on a user's choice, not on the setCurrentIndex in syncFromModel, so
    // re-syncing never sets the language again.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        // Rebuilding the window on the language change deletes this picker:
        // let the activation finish first.
        const auto language = m_language->itemData(index).value<AppLanguage>();
        QMetaObject::invokeMethod(
            this, [language] { L10n::shared().setLanguage(language); }, Qt::QueuedConnection);
    });
}

void SettingsWindow::buildTerminal(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, L("Terminal"), form);
    auto* v = new QVBoxLayout(g);
    auto* row = new QHBoxLayout;
    // The stretch on the title pushes the size and the two buttons to the right edge.
    row->addWidget(plainLabel(L("Font size"), g), 1);
    m_fontSizeLabel = plainLabel(QString(), g);
    m_fontSizeLabel->setObjectName(QStringLiteral("settings-font-size"));
    row->addWidget(m_fontSizeLabel);
    m_fontSmaller = new QToolButton(g);
    m_fontSmaller->setText(QStringLiteral("−"));
    m_fontLarger = new QToolButton(g);
    m_fontLarger->setText(QStringLiteral("+"));
    row->addWidget(m_fontSmaller);
    row->addWidget(m_fontLarger);
    v->addLayout(row);
    // The label is not updated here: fontSizeChanged re-runs syncFromModel, which shows the size
    // the model actually kept.
    connect(m_fontSmaller, &QToolButton::clicked, this, [this] { m_model.settings().adjustFontSize(-1); });
    connect(m_fontLarger, &QToolButton::clicked, this, [this] { m_model.settings().adjustFontSize(1); });

    m_highlight = toggle(v, L("Highlight output (IPs, URLs, errors…)"), QString(), g);
    // toggled also fires on a setChecked from code, which is why syncFromModel blocks the signals
    // of the check boxes.
    connect(m_highlight, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setHighlightOutput(on); });

    auto* shellRow = new QHBoxLayout;
    shellRow->addWidget(plainLabel(L("Local shell"), g), 1);
    // Read once per build and shown as selectable text. It is not a setting and has no control.
    QLabel* shell = plainLabel(TerminalEnvironment::userShell(), g);
    shell->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shellRow->addWidget(shell);
    v->addLayout(shellRow);

    m_welcome = toggle(v, L("Welcome card in local terminals"),
                       L("Shell, ssh and the keyboard shortcuts of Orvalis at the top of every local tab."), g);
    connect(m_welcome, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setShowLocalBanner(on); });
}

void SettingsWindow::buildPaste(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, LC("section", QStringLiteral("Paste")), form);
    auto* v = new QVBoxLayout(g);
    m_multiline = toggle(v, L("Review several lines before pasting"),
                         L("Opens a small editor instead of running every line at once. Not shown in full-screen "
                           "programs such as vim."),
                         g);
    connect(m_multiline, &QCheckBox::toggled, this,
            [this](bool on) { m_model.settings().setConfirmMultilinePaste(on); });
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Typography in pasted commands"), g), 1);
    m_typography = new QComboBox(g);
    // Item data is the raw string of each TypographyFix. syncFromModel matches on it, and the
    // activation parses it back.
    m_typography->addItem(L("Ask"), TypographyFixes::rawValue(TypographyFix::ask));
    m_typography->addItem(L("Fix silently"), TypographyFixes::rawValue(TypographyFix::automatic));
    m_typography->addItem(L("Leave as is"), TypographyFixes::rawValue(TypographyFix::off));
    row->addWidget(m_typography);
    v->addLayout(row);
    v->addWidget(secondaryLabel(L("Chat apps turn \" into « », -- into — and so on, which breaks commands. "
                                  "Orvalis can turn them back."),
                                g));
    connect(m_typography, &QComboBox::activated, this, [this](int index) {
        // A value that parses to no fix changes nothing.
        if (auto fix = TypographyFixes::fromRawValue(m_typography->itemData(index).toString()))
            m_model.settings().setPasteTypography(*fix);
    });
}

void SettingsWindow::buildSSH(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, L("SSH"), form);
    auto* v = new QVBoxLayout(g);
    m_summary = toggle(v, L("Session summary on connect"),
                       L("A short card in the terminal: where the session goes, how it signed in and what is "
                         "active."),
                       g);
    connect(m_summary, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setShowSessionBanner(on); });
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Keep connection after last tab closes"), g), 1);
    m_keepConnection = new QComboBox(g);
    // The offered times come from AppSettings. Each item stores its number of minutes as data, and
    // LN words the text for that count.
    for (qint64 n : AppSettings::controlPersistChoices())
        m_keepConnection->addItem(LN(n, QStringLiteral("%@ minute"), QStringLiteral("%@ minutes")), n);
    row->addWidget(m_keepConnection);
    v->addLayout(row);
    connect(m_keepConnection, &QComboBox::activated, this, [this](int index) {
        // toLongLong reads back the qint64 stored with the item.
        m_model.settings().setControlPersistMinutes(m_keepConnection->itemData(index).toLongLong());
    });
}

void SettingsWindow::buildMonitoring(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, L("Server Monitoring"), form);
    auto* v = new QVBoxLayout(g);
    m_statusBar = toggle(v, L("Status bar under SSH terminals"),
                         L("CPU, memory, network, uptime and disks of Linux servers, read over the connection that "
                           "is already open. Nothing is installed on the server."),
                         g);
    connect(m_statusBar, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setMonitorEnabled(on); });
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Update every"), g), 1);
    m_interval = new QComboBox(g);
    // Each item stores its number of seconds, read back as a qint64 on activation.
    for (qint64 n : AppSettings::monitorIntervalChoices())
        m_interval->addItem(LN(n, QStringLiteral("%@ second"), QStringLiteral("%@ seconds")), n);
    row->addWidget(m_interval);
    v->addLayout(row);
    connect(m_interval, &QComboBox::activated, this,
            [this](int index) { m_model.settings().setMonitorInterval(m_interval->itemData(index).toLongLong()); });
}

void SettingsWindow::buildX11(QVBoxLayout* column, QWidget* form)
{
    // The header is a name and stays as it is in every language.
    QGroupBox* g = section(column, QStringLiteral("X11"), form);
    auto* v = new QVBoxLayout(g);
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Built-in X server"), g), 1);
    m_x11Icon = new QLabel(g);
    m_x11Status = plainLabel(QString(), g);
    m_x11Status->setObjectName(QStringLiteral("settings-x11-status"));
    // A failure can be long (it may quote the server's log): it wraps rather
    // than widening the window.
    m_x11Status->setWordWrap(true);
    row->addWidget(m_x11Icon);
    row->addWidget(m_x11Status);
    v->addLayout(row);
    m_hiDPI = toggle(v, L("Sharp rendering on Retina displays"),
                     L("Programs draw at double resolution. Turn off if an old program that cannot scale looks "
                       "too small. Applies once all X11 windows are closed."),
                     g);
    // Like the other toggles, it writes straight to the model; syncFromModel mutes this box while
    // it sets it.
    connect(m_hiDPI, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setX11HiDPI(on); });
    m_commandShortcuts = toggle(
        v, L("⌘C, ⌘V, ⌘X, ⌘A and ⌘Z in X11 windows"),
        L("Copy, paste, cut, select all and undo, sent the way each program expects. Turn off to pass Command "
          "through as the Super (Windows) key, for example to a virtual machine’s console."),
        g);
    connect(m_commandShortcuts, &QCheckBox::toggled, this,
            [this](bool on) { m_model.settings().setX11CommandShortcuts(on); });
    v->addWidget(secondaryLabel(L("Sessions with “X11 forwarding” show programs from the server as windows on "
                                  "this Mac. Nothing else needs to be installed."),
                                g));
}

// Where the sessions are kept, and the version.
void SettingsWindow::buildData(QVBoxLayout* column, QWidget* form)
{
    QGroupBox* g = section(column, L("Data"), form);
    auto* v = new QVBoxLayout(g);
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(L("Sessions"), g), 1);
    auto* reveal = new QPushButton(PlainText::mnemonicFree(L("Show in Finder")), g);
    row->addWidget(reveal);
    v->addLayout(row);
    connect(reveal, &QPushButton::clicked, this, [this] {
        // The file manager opens the folder that holds the sessions file,
        // whether or not the file exists yet.
        const QString folder = QFileInfo(m_model.paths().sessionsFile()).absolutePath();
        DesktopOpener::open(QUrl::fromLocalFile(folder), this);
    });
    // ORV_VERSION comes from the build. When it is empty, the label shows a dash instead.
    const QString version = QStringLiteral(ORV_VERSION);
    // Parented to the form and added straight to the column, not to the Data group, so it sits
    // centred below every section.
    m_version = secondaryLabel(L("Version %@", version.isEmpty() ? QStringLiteral("–") : version), form);
    m_version->setAlignment(Qt::AlignHCenter);
    m_version->setContentsMargins(0, 12, 0, 0);
    column->addWidget(m_version);
}

void SettingsWindow::syncFromModel()
{
    // Mutes the toggled signals of all seven check boxes for this scope, so setting them from the
    // model does not call the setters again. The theme group and the combos need no blocker, since
    // idClicked and activated fire only on a user's action.
    const QSignalBlocker b1(m_highlight), b2(m_welcome), b3(m_multiline), b4(m_summary), b5(m_statusBar), b6(m_hiDPI),
        b7(m_commandShortcuts);
    // A mode with no button leaves the theme buttons as they were.
    if (QAbstractButton* button = m_theme->button(int(m_model.settings().appearance())))
        button->setChecked(true);
    m_language->setCurrentIndex(indexOfData(m_language, QVariant::fromValue(L10n::shared().language())));
    // The size is shown as a whole number: 13 reads "13 pt".
    m_fontSizeLabel->setText(L("%@ pt", qint64(m_model.settings().fontSize())));
    m_highlight->setChecked(m_model.settings().highlightOutput());
    m_welcome->setChecked(m_model.settings().showLocalBanner());
    m_multiline->setChecked(m_model.settings().confirmMultilinePaste());
    m_typography->setCurrentIndex(
        indexOfData(m_typography, TypographyFixes::rawValue(m_model.settings().pasteTypography())));
    m_summary->setChecked(m_model.settings().showSessionBanner());
    // A stored time outside the offered ones matches no row until one is picked.
    m_keepConnection->setCurrentIndex(indexOfData(m_keepConnection, m_model.settings().controlPersistMinutes()));
    m_statusBar->setChecked(m_model.settings().monitorEnabled());
    m_interval->setCurrentIndex(indexOfData(m_interval, m_model.settings().monitorInterval()));
    // The interval picker is greyed out while the status bar is off. The next sync enables it
    // again once the status bar is turned on.
    m_interval->setEnabled(m_model.settings().monitorEnabled());
    m_hiDPI->setChecked(m_model.settings().x11HiDPI());
    m_commandShortcuts->setChecked(m_model.settings().x11CommandShortcuts());
}

// Unavailable and failed count as unhealthy; running, starting and stopped count as healthy.
// Running with two windows reads as the running text followed by ", 2 windows". With no windows
// the count is left out.
SettingsWindow::X11Status SettingsWindow::x11Status(const AppModel& model)
{
    const X11Service& x11 = model.x11();
    // Checked first: with no X server in the app, the state is never consulted.
    if (!x11.isAvailable())
        return {L("Missing from the app"), false};
    const X11Service::State& state = x11.state();
    switch (state.kind) {
    case X11Service::State::Kind::running: {
        QString text = L("Running on %@", state.detail);
        if (const int windows = x11.windowCount(); windows > 0)
            text += QStringLiteral(", ") + LN(windows, QStringLiteral("%@ window"), QStringLiteral("%@ windows"));
        return {text, true};
    }
    case X11Service::State::Kind::failed:
        // The failure as the failing layer words it (it may quote the server's log).
        return {state.failure(), false};
    case X11Service::State::Kind::starting:
        return {L("Starting…"), true};
    case X11Service::State::Kind::stopped:
        // Stopped falls through to the shared text after the switch.
        break;
    }
    return {L("Starts with the first X11 session"), true};
}

void SettingsWindow::refreshX11Status()
{
    const X11Status status = x11Status(m_model);
    m_x11Status->setText(status.text);
    QPalette p = m_x11Status->palette();
    // Green when healthy, orange otherwise. It is set on the label's own palette, so only this
    // text changes colour.
    p.setColor(QPalette::WindowText, status.isHealthy ? QColor(52, 199, 89) : QColor(255, 149, 0));
    m_x11Status->setPalette(p);
    // The icon is a 16×16 check mark or warning symbol, picked by the same flag as the colour.
    m_x11Icon->setPixmap(SymbolIcons::icon(status.isHealthy ? QStringLiteral("checkmark.circle.fill")
                                                            : QStringLiteral("exclamationmark.triangle.fill"))
                             .pixmap(16, 16));
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    // Refreshed on every show as well as on the service's change signal, so the window shows the
    // current status from its first frame.
    refreshX11Status();
    QDialog::showEvent(event);
}
