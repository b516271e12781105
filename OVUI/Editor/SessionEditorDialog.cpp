#include "OVUI/Editor/SessionEditorDialog.h"

#include "OVUI/Model/AppModel.h"
#include "OVUI/Editor/ColorSwatch.h"
#include "OVUI/Editor/CommandPreviewLabel.h"
#include "OVL10n/L10n.h"
#include "OVL10n/L10nFollow.h"
#include "OVUI/Editor/OutsideClickFilter.h"
#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/CutTextLabel.h"
#include "OVUI/Support/FitToScreen.h"
#include "OVUI/Support/PlainText.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionIconNames.h"
#include "OVUI/Model/SidebarState.h"
#include "OVModels/SessionIcon.h"
#include "OVStorage/SSHKeyScanner.h"
#include "OVUI/Support/SymbolIcons.h"
#include "OVUI/Support/WindowSheets.h"
#include "OVPlatform/Core/TextTrim.h"

#include <algorithm>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

// A form row whose label follows the language.
void addRow(QFormLayout* form, QWidget* field, std::function<QString()> text)
{
    auto* label = new QLabel(form->parentWidget());
    label->setBuddy(field);
    L10nFollow::follow(label, [label, text = std::move(text)] { label->setText(text()); });
    form->addRow(label, field);
}

// A button or check box whose text follows the language.
void followText(QAbstractButton* button, std::function<QString()> text)
{
    L10nFollow::follow(button, [button, text = std::move(text)] { button->setText(PlainText::mnemonicFree(text())); });
}

QFormLayout* formLayout(QWidget* page)
{
    auto* form = new QFormLayout(page);
    form->setContentsMargins(0, 6, 0, 0);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

}  // namespace

SessionEditorDialog* SessionEditorDialog::present(AppModel& model, SidebarState& sidebar, const EditorRequest& request,
                                                  QWidget* parentWindow)
{
    auto* dialog = new SessionEditorDialog(model, sidebar, request, parentWindow);
    QPointer<AppModel> target(&model);
    const QUuid id = request.id;
    connect(dialog, &QDialog::finished, dialog, [dialog, target, id] {
        if (target)
            target->clearEditorRequest(id);
        dialog->deleteLater();
    });
    dialog->show();
    // A question from ssh open meanwhile stays in front with the keyboard: it
    // blocks the editor as it blocks the window.
    QWidget* front = WindowSheets::modalOver(dialog);
    if (!front)
        front = dialog;
    front->raise();
    front->activateWindow();
    return dialog;
}

SessionEditorDialog::SessionEditorDialog(AppModel& model, SidebarState& sidebar, EditorRequest request,
                                         QWidget* parentWindow)
    : QDialog(parentWindow), m_model(&model), m_sidebar(&sidebar), m_request(std::move(request)),
      m_state(SessionEditorState::from(m_request.session))
{
    setObjectName(QStringLiteral("session-editor"));
    Alerts::frameAsDialog(this);
    // Not modal in Qt's sense: the filter below blocks the parent itself, so that
    // a click there can close the sheet.
    setWindowModality(Qt::NonModal);

    // One width whatever shows (a section, a message beside the buttons, another
    // language), so the sheet never moves sideways; its height follows its rows
    // (event()).
    setFixedWidth(sheetWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 12);
    bodyLayout->setSpacing(12);

    auto* mainPage = new QWidget(body);
    auto* mainForm = formLayout(mainPage);
    m_host = new QLineEdit(m_state.session.host, mainPage);
    m_host->setObjectName(QStringLiteral("editor-host"));
    m_name = new QLineEdit(m_state.session.name, mainPage);
    m_name->setObjectName(QStringLiteral("editor-name"));
    m_user = new QLineEdit(m_state.userText, mainPage);
    m_user->setObjectName(QStringLiteral("editor-user"));
    m_port = new QLineEdit(m_state.portText, mainPage);
    m_port->setObjectName(QStringLiteral("editor-port"));
    m_port->setPlaceholderText(QStringLiteral("22"));
    addRow(mainForm, m_host, [] { return L("Host"); });
    addRow(mainForm, m_name, [] { return L("Name"); });
    addRow(mainForm, m_user, [] { return L("User"); });
    addRow(mainForm, m_port, [] { return L("Port"); });
    bodyLayout->addWidget(mainPage);

    m_tabs = new SectionTabs(body);
    bodyLayout->addWidget(m_tabs);
    m_sections[int(EditorSection::authentication)] = buildAuthentication();
    m_sections[int(EditorSection::advanced)] = buildAdvanced();
    m_sections[int(EditorSection::organization)] = buildOrganization();
    for (QWidget* section : m_sections) {
        section->setParent(body);
        bodyLayout->addWidget(section);
    }
    // The form scrolls where the screen has too little room for it (a large font,
    // a small screen); the buttons below it stay in view.
    m_form = new FitToScreen::ScrollArea(this);
    m_form->setObjectName(QStringLiteral("editor-form"));
    m_form->setWidget(body);
    root->addWidget(m_form, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 16, 16, 16);
    m_errorRow = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(SymbolIcons::icon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(12, 12));
    // Two lines at most beside the buttons, the whole message in its tool tip:
    // the footer, and so the sheet, keeps its height whatever the message.
    m_error = new CutTextLabel(2, m_errorRow);
    m_error->setObjectName(QStringLiteral("editor-error"));
    QFont caption = m_error->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_error->setFont(caption);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x3B, 0x30));
    m_error->setPalette(red);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(m_error, 1);
    // Left of the buttons, its two lines' room kept while none shows.
    m_error->setMinimumHeight(m_error->heightOfAllLines());
    QSizePolicy kept = m_errorRow->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    m_errorRow->setSizePolicy(kept);
    footer->addWidget(m_errorRow, 1);
    footer->addStretch(0);
    m_cancel = new QPushButton(this);
    followText(m_cancel, [] { return L("Cancel"); });
    m_cancel->setObjectName(QStringLiteral("editor-cancel"));
    m_saveConnect = new QPushButton(this);
    followText(m_saveConnect, [] { return L("Save & Connect"); });
    m_saveConnect->setObjectName(QStringLiteral("editor-save-connect"));
    m_save = new QPushButton(this);
    followText(m_save, [isNew = m_request.isNew] { return isNew ? L("Create") : L("Save"); });
    m_save->setObjectName(QStringLiteral("editor-save"));
    // Return saves; it never goes to whichever button has the focus.
    m_cancel->setAutoDefault(false);
    m_saveConnect->setAutoDefault(false);
    m_save->setAutoDefault(false);
    m_save->setDefault(true);
    footer->addWidget(m_cancel);
    footer->addWidget(m_saveConnect);
    footer->addWidget(m_save);
    root->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveConnect, &QPushButton::clicked, this, [this] { save(true); });
    connect(m_save, &QPushButton::clicked, this, [this] { save(false); });
    connect(m_host, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.session.host = text;
        refresh();
    });
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.session.name = text;
        refresh();
    });
    connect(m_user, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.userText = text;
        refresh();
    });
    connect(m_port, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.portText = text;
        refresh();
    });
    connect(m_tabs, &SectionTabs::selectionChanged, this,
            [this](std::optional<EditorSection> section) { setExpanded(section); });

    m_tabs->setSelection(m_request.initialSection);
    setExpanded(m_request.initialSection);

    if (parentWindow) {
        m_outsideClicks = new OutsideClickFilter(this, parentWindow->window(), [self = QPointer(this)] {
            if (self)
                self->reject();
        });
    }
    refreshAuthRows();
    // The texts built from the state (title, choices, the error and the command);
    // the fixed ones follow on their own.
    L10nFollow::follow(this, [this] {
        setWindowTitle(m_request.isNew ? L("New Session") : L("Edit Session"));
        const QStringList methods{L("SSH config / agent"), L("Key file"), L("Password")};
        for (int i = 0; i < methods.size() && i < m_method->count(); ++i)
            m_method->setItemText(i, methods[i]);
        m_folder->setItemText(0, L("Top Level"));
        for (int i = 0; i < m_icon->count(); ++i)
            m_icon->setItemText(i, SessionIconNames::title(m_icon->itemData(i).toString()));
        refreshKeys();
        refresh();
    });
}

SessionEditorDialog::~SessionEditorDialog() = default;

QWidget* SessionEditorDialog::buildAuthentication()
{
    auto* page = new QWidget;
    auto* form = formLayout(page);
    m_method = new QComboBox(page);
    m_method->setObjectName(QStringLiteral("editor-method"));
    // Their texts are set, and follow the language, with the title.
    m_method->addItem(QString(), int(AuthMethod::Kind::system));
    m_method->addItem(QString(), int(AuthMethod::Kind::publicKey));
    m_method->addItem(QString(), int(AuthMethod::Kind::password));
    m_method->setCurrentIndex(m_method->findData(int(m_state.authKind)));
    addRow(form, m_method, [] { return L("Method"); });
    connect(m_method, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            setAuthKind(AuthMethod::Kind(m_method->itemData(index).toInt()));
    });

    m_keyRow = new QWidget(page);
    auto* keyLayout = new QHBoxLayout(m_keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    m_key = new QComboBox(m_keyRow);
    m_key->setObjectName(QStringLiteral("editor-key"));
    m_key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_chooseKey = new QPushButton(m_keyRow);
    followText(m_chooseKey, [] { return L("Choose…"); });
    m_chooseKey->setObjectName(QStringLiteral("editor-choose-key"));
    m_chooseKey->setAutoDefault(false);
    keyLayout->addWidget(m_key, 1);
    keyLayout->addWidget(m_chooseKey);
    addRow(form, m_keyRow, [] { return L("Key"); });
    connect(m_key, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        m_state.keyPath = m_key->itemData(index).toString();
        refreshKeys();
        refresh();
    });
    connect(m_chooseKey, &QPushButton::clicked, this, &SessionEditorDialog::chooseKeyFile);

    m_password = new QLineEdit(page);
    m_password->setObjectName(QStringLiteral("editor-password"));
    m_password->setEchoMode(QLineEdit::Password);
    addRow(form, m_password, [] { return L("Password"); });
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& text) { m_state.password = text; });

    m_savedRow = new QWidget(page);
    auto* savedLayout = new QHBoxLayout(m_savedRow);
    savedLayout->setContentsMargins(0, 0, 0, 0);
    m_removePassword = new QPushButton(m_savedRow);
    followText(m_removePassword, [] { return L("Remove"); });
    m_removePassword->setObjectName(QStringLiteral("editor-remove-password"));
    m_removePassword->setAutoDefault(false);
    savedLayout->addWidget(m_removePassword);
    savedLayout->addStretch(1);
    addRow(form, m_savedRow, [] { return L("Saved in Keychain"); });
    connect(m_removePassword, &QPushButton::clicked, this, &SessionEditorDialog::removeSavedPassword);
    m_authPage = page;
    return page;
}

QWidget* SessionEditorDialog::buildAdvanced()
{
    auto* page = new QWidget;
    auto* form = formLayout(page);
    m_jump = new QLineEdit(m_state.jumpText, page);
    m_jump->setObjectName(QStringLiteral("editor-jump"));
    addRow(form, m_jump, [] { return L("Jump host"); });
    connect(m_jump, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.jumpText = text;
        refresh();
    });

    m_extra = new QLineEdit(m_state.session.extraOptions, page);
    m_extra->setObjectName(QStringLiteral("editor-extra"));
    m_extra->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    addRow(form, m_extra, [] { return L("Extra options"); });
    connect(m_extra, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.session.extraOptions = text;
        refresh();
    });

    // The switch and its note, two rows of the form: the form gives a word-wrapped
    // label of its own the height its lines need, which a box nested in a row did
    // not always get back after the rows around it changed.
    m_x11 = new QCheckBox(page);
    followText(m_x11, [] { return L("X11 forwarding"); });
    m_x11->setObjectName(QStringLiteral("editor-x11"));
    m_x11->setChecked(m_state.session.x11Forwarding);
    auto* x11Note = PlainText::label(QString(), page);
    L10nFollow::follow(
        x11Note, [x11Note] { x11Note->setText(L("Programs started on the server open as windows on this Mac.")); });
    x11Note->setObjectName(QStringLiteral("editor-x11-note"));
    x11Note->setWordWrap(true);
    x11Note->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(QString(), m_x11);
    form->addRow(QString(), x11Note);
    connect(m_x11, &QCheckBox::toggled, this, [this](bool on) {
        m_state.session.x11Forwarding = on;
        refresh();
    });

    m_command = new CommandPreviewLabel(page);
    m_command->setObjectName(QStringLiteral("editor-command"));
    m_command->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(mono.pointSizeF() * 0.85);
    m_command->setFont(mono);
    m_command->setForegroundRole(QPalette::PlaceholderText);
    addRow(form, m_command, [] { return L("Command"); });
    return page;
}

QWidget* SessionEditorDialog::buildOrganization()
{
    auto* page = new QWidget;
    auto* form = formLayout(page);
    const SessionLibrary& library = m_model->library();

    m_folder = new QComboBox(page);
    m_folder->setObjectName(QStringLiteral("editor-folder"));
    m_folder->addItem(QString(), QVariant());  // "Top Level", set with the title
    for (const Folder& folder : sortedFolders(library))
        m_folder->addItem(library.path(folder.id), folder.id);
    const int folderIndex = m_state.session.folderID ? m_folder->findData(*m_state.session.folderID) : 0;
    m_folder->setCurrentIndex(folderIndex < 0 ? 0 : folderIndex);
    addRow(form, m_folder, [] { return L("Folder"); });
    connect(m_folder, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_folder->itemData(index);
        m_state.session.folderID = data.isValid() ? std::optional<QUuid>(data.toUuid()) : std::nullopt;
        refresh();
    });

    auto* swatchRow = new QWidget(page);
    auto* swatchLayout = new QHBoxLayout(swatchRow);
    swatchLayout->setContentsMargins(0, 0, 0, 0);
    swatchLayout->setSpacing(6);
    std::vector<std::optional<SessionColor>> colours{std::nullopt};
    for (SessionColor colour : SessionColors::all())
        colours.push_back(colour);
    for (const std::optional<SessionColor>& colour : colours) {
        auto* swatch = new ColorSwatch(colour, swatchRow);
        swatch->setCurrent(m_state.session.color == colour);
        m_swatches.append(swatch);
        swatchLayout->addWidget(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, colour] {
            m_state.session.color = colour;
            for (ColorSwatch* other : m_swatches)
                other->setCurrent(other->color() == colour);
        });
    }
    swatchLayout->addStretch(1);
    addRow(form, swatchRow, [] { return L("Color"); });

    m_icon = new QComboBox(page);
    m_icon->setObjectName(QStringLiteral("editor-icon"));
    QStringList names = SessionIcon::all();
    const QString current = m_state.session.icon.value_or(SessionIcon::defaultName());
    // A name from elsewhere stays selectable, so opening the editor loses nothing.
    if (!names.contains(current))
        names.append(current);
    for (const QString& name : names)
        m_icon->addItem(SymbolIcons::icon(name), QString(), name);  // named with the title
    m_icon->setIconSize(QSize(16, 16));
    m_icon->setCurrentIndex(m_icon->findData(current));
    addRow(form, m_icon, [] { return L("Icon"); });
    connect(m_icon, &QComboBox::activated, this, [this](int index) {
        const QString name = m_icon->itemData(index).toString();
        m_state.session.icon = name == SessionIcon::defaultName() ? std::nullopt : std::optional<QString>(name);
    });

    m_favorite = new QCheckBox(page);
    followText(m_favorite, [] { return L("Favorite"); });
    m_favorite->setObjectName(QStringLiteral("editor-favorite"));
    m_favorite->setChecked(m_state.session.isFavorite);
    form->addRow(QString(), m_favorite);
    connect(m_favorite, &QCheckBox::toggled, this, [this](bool on) { m_state.session.isFavorite = on; });

    m_notes = new QPlainTextEdit(page);
    m_notes->setObjectName(QStringLiteral("editor-notes"));
    m_notes->setPlainText(m_state.session.notes);
    m_notes->setTabChangesFocus(true);
    auto fitNotes = [this] {
        const int lines = qBound(2, int(m_notes->document()->size().height()), 4);
        const int frame = m_notes->frameWidth() * 2 + int(m_notes->document()->documentMargin() * 2);
        m_notes->setFixedHeight(lines * m_notes->fontMetrics().lineSpacing() + frame);
    };
    fitNotes();
    addRow(form, m_notes, [] { return L("Notes"); });
    // Only an edit replaces the notes: untouched notes are saved byte for byte.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this, fitNotes] {
        QString text = m_notes->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        m_state.session.notes = text;
        fitNotes();
    });
    return page;
}

bool SessionEditorDialog::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void SessionEditorDialog::fitHeight()
{
    // Wrapped lines (the X11 note, the command, a message) need a height that
    // depends on the width: measured at the sheet's one width every time a row
    // shows, hides or changes, the height never keeps what an earlier layout
    // left, which would cut lines off.
    if (!layout())
        return;
    layout()->activate();
    // The one width, unless a large font needs more for the section tabs and the
    // buttons to show their whole texts.
    int width = std::max(sheetWidth, layout()->totalMinimumSize().width());
    // The form's height at that width, and what the divider and the footer take.
    const int below = layout()->totalSizeHint().height() - m_form->sizeHint().height();
    int form = m_form->contentHeightForWidth(width);
    const QSize largest = FitToScreen::largestSize(this);
    if (form + below > largest.height()) {
        // The form scrolls: its scroll bar takes its room beside the rows, not
        // from them.
        const int bar = m_form->verticalScrollBar()->sizeHint().width();
        width = std::max(width, m_form->widget()->minimumSizeHint().width() + bar);
        form = m_form->contentHeightForWidth(width - bar);
    }
    width = std::min(width, largest.width());
    if (width != minimumWidth() || width != maximumWidth())
        setFixedWidth(width);
    const int height = std::min(form + below, largest.height());
    // Fixed, not merely sized: a window manager offers no maximise button or
    // resize handles for a window whose least and largest sizes are the same,
    // and the first layout may already have given the sheet this height.
    if (height > 0 && (height != minimumHeight() || height != maximumHeight()))
        setFixedHeight(height);
    // Grown past the screen's lower edge (a section opened): back inside.
    FitToScreen::keepInside(this);
}

void SessionEditorDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown || !m_model)
        return;
    m_shown = true;
    m_keys = SSHKeyScanner::scan(SSHKeyScanner::defaultDirectory());
    if (!m_request.isNew)
        m_hasSavedPassword = m_model->hasSavedPassword(m_state.session.id);
    if (m_state.authKind == AuthMethod::Kind::publicKey && m_state.keyPath.isEmpty() && !m_keys.isEmpty())
        m_state.keyPath = m_keys.constFirst().path;
    refreshKeys();
    refreshAuthRows();
    refresh();
    // Before the window maps, so it appears at the height of what it shows.
    fitHeight();
}

std::optional<EditorSection> SessionEditorDialog::expandedSection() const
{
    return m_tabs->selection();
}

void SessionEditorDialog::setExpanded(std::optional<EditorSection> section)
{
    for (EditorSection candidate : EditorSections::allCases)
        m_sections[int(candidate)]->setVisible(section == candidate);
}

void SessionEditorDialog::setAuthKind(AuthMethod::Kind kind)
{
    if (m_state.authKind == kind)
        return;
    m_state.authKind = kind;
    if (kind == AuthMethod::Kind::publicKey && m_state.keyPath.isEmpty() && !m_keys.isEmpty())
        m_state.keyPath = m_keys.constFirst().path;
    refreshKeys();
    refreshAuthRows();
    refresh();
}

void SessionEditorDialog::refreshKeys()
{
    const QSignalBlocker blocker(m_key);
    m_key->clear();
    for (const KeyChoice& choice : keyChoices(m_keys, m_state.keyPath))
        m_key->addItem(choice.text, choice.path);
    m_key->setCurrentIndex(m_key->findData(m_state.keyPath));
}

void SessionEditorDialog::refreshAuthRows()
{
    auto* form = static_cast<QFormLayout*>(m_authPage->layout());
    form->setRowVisible(m_keyRow, m_state.authKind == AuthMethod::Kind::publicKey);
    form->setRowVisible(m_password, m_state.authKind == AuthMethod::Kind::password);
    form->setRowVisible(m_savedRow, m_state.authKind == AuthMethod::Kind::password && m_hasSavedPassword);
}

std::optional<QString> SessionEditorDialog::validationError() const
{
    if (!m_model)
        return std::nullopt;
    return m_state.validationError(m_model->launcher().builder);
}

QString SessionEditorDialog::commandPreview() const
{
    if (!m_model || validationError())
        return QStringLiteral("\u2014");
    return m_model->launcher().builder.commandLine(m_state.composed());
}

void SessionEditorDialog::refresh()
{
    const std::optional<QString> error = validationError();
    m_error->setFullText(error.value_or(QString()));
    m_errorRow->setVisible(error && !TextTrim::separatorsAndTabs(m_state.session.host).isEmpty());
    m_save->setEnabled(!error);
    m_saveConnect->setEnabled(!error);
    m_command->setCommand(commandPreview());
}

void SessionEditorDialog::removeSavedPassword()
{
    if (m_model)
        m_model->removeSavedPassword(m_state.session.id);
    m_hasSavedPassword = false;
    refreshAuthRows();
}

void SessionEditorDialog::save(bool connect)
{
    if (!m_model || !m_sidebar || validationError())
        return;
    const Session session = m_state.composed();
    std::optional<QString> password;
    if (m_state.authKind == AuthMethod::Kind::password && !m_state.password.isEmpty())
        password = m_state.password;
    QPointer<AppModel> model = m_model;
    // The request still holds the session as it was when the sheet opened: the save
    // applies only what was changed here.
    model->saveSession(session, password, *m_sidebar,
                       m_request.isNew ? std::nullopt : std::optional<Session>(m_request.session));
    accept();
    if (connect && model)
        model->connectSession(session.id);
}
