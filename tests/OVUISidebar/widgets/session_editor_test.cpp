// The session editor sheet with real widgets: validation and the command
// preview, key files, keyring passwords, organisation fields, and how it closes.

#include "OVUI/Editor/ColorSwatch.h"
#include "OVUI/Editor/CommandPreviewLabel.h"
#include "OVStorage/KeychainStore.h"
#include "OVUI/Editor/SectionTabs.h"
#include "OVUI/Editor/SessionEditorDialog.h"
#include "tests/OVUISidebar/widgets/WidgetTestSupport.h"
#include "OVL10n/L10n.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "OVUI/Support/AppearanceMode.h"
#include "OVUI/Support/PlainText.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

namespace {

class SessionEditorTest : public SidebarWidgetTest {
protected:
    void TearDown() override
    {
        SessionEditorDialog::setKeyFileChooser(nullptr);
        if (editor)
            delete editor.data();
        SidebarWidgetTest::TearDown();
    }

    SessionEditorDialog& open(const EditorRequest& request)
    {
        showSidebar();
        editor = SessionEditorDialog::present(*model, sidebarState, request, window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor, 30000));
        return *editor;
    }
    SessionEditorDialog& openNew()
    {
        model->newSession(std::nullopt);
        return open(*model->editorRequest());
    }
    SessionEditorDialog& openSaved(const QUuid& id)
    {
        model->editSession(id);
        return open(*model->editorRequest());
    }
    bool closed()
    {
        return waitUntil([&] { return !editor || !editor->isVisible(); }, 5000);
    }
    static void retype(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    void writeKey(const QString& name, const std::optional<QString>& pub)
    {
        QFile key(home() + QStringLiteral("/.ssh/") + name);
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
        if (pub) {
            QFile file(key.fileName() + QStringLiteral(".pub"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pub->toUtf8());
        }
    }
    std::optional<QString> storedPassword(const QUuid& id)
    {
        try {
            return model->keychain().password(KeychainStore::sessionAccount(id));
        } catch (const OVError&) {
            return std::nullopt;
        }
    }

    QPointer<SessionEditorDialog> editor;
};

TEST_F(SessionEditorTest, ANewSessionValidatesAsItIsTypedAndPreviewsTheExactCommand)
{
    ORV_REQUIRE_HARNESS();
    SessionEditorDialog& sheet = openNew();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("New Session"));
    EXPECT_EQ(sheet.saveButton()->text(), QStringLiteral("Create"));
    EXPECT_EQ(sheet.expandedSection(), std::nullopt);
    EXPECT_FALSE(sheet.methodPicker()->isVisible());
    EXPECT_FALSE(sheet.jumpField()->isVisible());
    EXPECT_FALSE(sheet.folderPicker()->isVisible());
    EXPECT_TRUE(sheet.sectionTabs()->divider(1)->isVisible());
    EXPECT_TRUE(sheet.sectionTabs()->divider(2)->isVisible());

    // Only spaces in the host: nothing can be saved, and nothing is said yet.
    QTest::keyClicks(sheet.hostField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_FALSE(sheet.saveAndConnectButton()->isEnabled());
    EXPECT_FALSE(sheet.errorRow()->isVisible());

    QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton);
    EXPECT_TRUE(sheet.jumpField()->isVisible());
    EXPECT_FALSE(sheet.sectionTabs()->divider(1)->isVisible());
    EXPECT_FALSE(sheet.sectionTabs()->divider(2)->isVisible());
    EXPECT_EQ(sheet.commandLabel()->command(), QStringLiteral("\u2014"));
    // The selected tab stays selected when clicked again; another lights up on hover.
    SectionTab* advanced = sheet.sectionTabs()->tab(EditorSection::advanced);
    SectionTab* organization = sheet.sectionTabs()->tab(EditorSection::organization);
    QTest::mouseClick(advanced, Qt::LeftButton);
    EXPECT_EQ(sheet.expandedSection(), EditorSection::advanced);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), organization->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(organization, &enter);
    EXPECT_DOUBLE_EQ(organization->backgroundOpacity(), 0.06);
    EXPECT_DOUBLE_EQ(advanced->backgroundOpacity(), 0.16);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(organization, &leave);
    EXPECT_DOUBLE_EQ(organization->backgroundOpacity(), 0);

    retype(sheet.hostField(), QStringLiteral(" db.example.org "));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    EXPECT_EQ(sheet.commandLabel()->command(), model->launcher().builder.commandLine(sheet.state().composed()));
    EXPECT_TRUE(sheet.commandLabel()->command().endsWith(QStringLiteral("-- db.example.org")))
        << sheet.commandLabel()->command().toStdString();

    struct Case {
        QLineEdit* field;
        QString text;
        QString error;  // empty: valid
    };
    const std::vector<Case> cases{
        {sheet.portField(), "0", "Port must be a number from 1 to 65535"},
        {sheet.portField(), "65536", "Port must be a number from 1 to 65535"},
        {sheet.portField(), "22a", "Port must be a number from 1 to 65535"},
        {sheet.portField(), " +2222 ", ""},
        {sheet.hostField(), "bad host", "Invalid host: bad host"},
        {sheet.hostField(), "db.example.org", ""},
        {sheet.jumpField(), "-J evil", "Invalid jump host: -J evil"},
        {sheet.jumpField(), "bastion", ""},
        {sheet.userField(), "deploy", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        retype(c.field, c.text);
        EXPECT_EQ(sheet.errorRow()->isVisible(), !c.error.isEmpty());
        EXPECT_EQ(sheet.saveAndConnectButton()->isEnabled(), c.error.isEmpty());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(sheet.errorLabel()->text(), c.error);
            EXPECT_EQ(sheet.commandLabel()->command(), QStringLiteral("\u2014"));
            // Every line of the message is on screen, none cut at the top or bottom.
            QLabel* label = sheet.errorLabel();
            ASSERT_TRUE(QTest::qWaitFor([&] { return label->height() > 0; }));
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the message is clipped";
            EXPECT_TRUE(sheet.rect().contains(QRect(label->mapTo(&sheet, QPoint(0, 0)), label->size())));
        }
    }
    EXPECT_EQ(sheet.commandLabel()->command(), model->launcher().builder.commandLine(sheet.state().composed()));
    EXPECT_TRUE(sheet.commandLabel()->command().contains(QStringLiteral("bastion")));

    // Return saves without connecting.
    QTest::keyClick(sheet.userField(), Qt::Key_Return);
    ASSERT_TRUE(closed());
    ASSERT_EQ(model->library().sessions.size(), 1);
    const Session saved = model->library().sessions.first();
    EXPECT_EQ(saved.host, QStringLiteral("db.example.org"));
    EXPECT_EQ(saved.port, 2222);
    EXPECT_EQ(saved.user, QStringLiteral("deploy"));
    EXPECT_EQ(saved.jumpHost, QStringLiteral("bastion"));
    EXPECT_TRUE(model->workspace().tabs().isEmpty());
    EXPECT_EQ(savedLibrary().sessions.first(), saved);
}

TEST_F(SessionEditorTest, KeyFilesComeFromTheScanOrTheChooser)
{
    ORV_REQUIRE_HARNESS();
    SessionEditorDialog& sheet = openNew();
    QTest::keyClicks(sheet.hostField(), QStringLiteral("h"));
    QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
    sheet.methodPicker()->setCurrentIndex(1);  // "Key file"
    // No keys in ~/.ssh: only "None", and the builder's complaint.
    EXPECT_EQ(sheet.keyPicker()->count(), 1);
    EXPECT_EQ(sheet.keyPicker()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("Key file is not set"));
    EXPECT_TRUE(sheet.errorRow()->isVisible());
    sheet.reject();
    ASSERT_TRUE(closed());

    writeKey(QStringLiteral("id_b"), std::nullopt);
    writeKey(QStringLiteral("id_a"), QStringLiteral("ssh-ed25519 AAAAC3Nz me@laptop\n"));
    SessionEditorDialog& again = openNew();
    QTest::keyClicks(again.hostField(), QStringLiteral("h"));
    QTest::mouseClick(again.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
    again.methodPicker()->setCurrentIndex(1);
    QStringList offered;
    for (int i = 0; i < again.keyPicker()->count(); ++i)
        offered << again.keyPicker()->itemText(i);
    EXPECT_EQ(offered, QStringList({"id_a  (ssh-ed25519)", "id_b"}));  // the first is chosen, no "None"
    EXPECT_EQ(again.state().keyPath, home() + QStringLiteral("/.ssh/id_a"));
    EXPECT_TRUE(again.saveButton()->isEnabled());

    // A key from elsewhere joins the list as its full path and stays chosen.
    const QString elsewhere = home() + QStringLiteral("/keys/deploy key");
    SessionEditorDialog::setKeyFileChooser([&](QWidget*, const QString& start) -> std::optional<QString> {
        EXPECT_EQ(start, home() + QStringLiteral("/.ssh"));
        return elsewhere;
    });
    QTest::mouseClick(again.chooseKeyButton(), Qt::LeftButton);
    EXPECT_EQ(again.keyPicker()->currentText(), elsewhere);
    EXPECT_EQ(again.keyPicker()->count(), 3);
    QTest::mouseClick(again.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(model->library().sessions.first().auth, AuthMethod::publicKey(elsewhere));
}

TEST_F(SessionEditorTest, SavedPasswordsAreKeptReplacedOrRemoved)
{
    ORV_REQUIRE_HARNESS();
    Session session = makeSession(QStringLiteral("pw"), QStringLiteral("h.example"));
    session.auth = AuthMethod::password();
    model->saveSession(session, QStringLiteral("old"), sidebarState);

    // Left empty: the saved password stays.
    SessionEditorDialog& first = openSaved(session.id);
    EXPECT_EQ(first.saveButton()->text(), QStringLiteral("Save"));
    QTest::mouseClick(first.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
    EXPECT_TRUE(first.savedPasswordRow()->isVisible());
    EXPECT_TRUE(first.passwordField()->text().isEmpty());  // never read back
    QTest::mouseClick(first.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(storedPassword(session.id), QStringLiteral("old"));

    // Typed: it replaces the saved one, exactly as typed.
    SessionEditorDialog& second = openSaved(session.id);
    QTest::mouseClick(second.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
    QTest::keyClicks(second.passwordField(), QStringLiteral(" new "));
    QTest::mouseClick(second.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(storedPassword(session.id), QStringLiteral(" new "));

    // "Remove" acts at once; "Cancel" does not bring it back.
    SessionEditorDialog& third = openSaved(session.id);
    QTest::mouseClick(third.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton);
    QTest::mouseClick(third.removePasswordButton(), Qt::LeftButton);
    EXPECT_FALSE(third.savedPasswordRow()->isVisible());
    EXPECT_FALSE(model->hasSavedPassword(session.id));
    QTest::mouseClick(third.cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(model->library().session(session.id), session);
}

TEST_F(SessionEditorTest, OrganisationFieldsStoreNothingForTheDefaults)
{
    ORV_REQUIRE_HARNESS();
    const Folder a = addFolder(QStringLiteral("A"));
    const Folder a10 = addFolder(QStringLiteral("n10"), a.id);
    const Folder a2 = addFolder(QStringLiteral("n2"), a.id);
    Session session = addSession(QStringLiteral("org"), a2.id);
    session.icon = QStringLiteral("cloud");
    session.color = SessionColor::teal;
    session.notes = QStringLiteral("line 1\r\nline\u00A02");
    model->saveSession(session, std::nullopt, sidebarState);
    Q_UNUSED(a10);

    SessionEditorDialog& sheet = openSaved(session.id);
    QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::organization), Qt::LeftButton);
    QStringList folders;
    for (int i = 0; i < sheet.folderPicker()->count(); ++i)
        folders << sheet.folderPicker()->itemText(i);
    EXPECT_EQ(folders, QStringList({"Top Level", "A", "A / n2", "A / n10"}));
    EXPECT_EQ(sheet.folderPicker()->currentText(), QStringLiteral("A / n2"));
    ASSERT_EQ(sheet.swatches().size(), 12);
    EXPECT_TRUE(sheet.swatches()[6]->isCurrent());  // teal
    EXPECT_EQ(sheet.swatches()[0]->toolTip(), QStringLiteral("Default"));
    EXPECT_EQ(sheet.swatches()[11]->toolTip(), QStringLiteral("Gray"));

    QTest::mouseClick(sheet.swatches()[0], Qt::LeftButton);
    EXPECT_TRUE(sheet.swatches()[0]->isCurrent());
    EXPECT_FALSE(sheet.swatches()[6]->isCurrent());
    sheet.iconPicker()->setCurrentIndex(sheet.iconPicker()->findData(QStringLiteral("terminal")));
    emit sheet.iconPicker()->activated(sheet.iconPicker()->currentIndex());
    sheet.folderPicker()->setCurrentIndex(0);
    emit sheet.folderPicker()->activated(0);
    QTest::mouseClick(sheet.favoriteToggle(), Qt::LeftButton, {}, QPoint(6, sheet.favoriteToggle()->height() / 2));
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());

    const Session saved = *model->library().session(session.id);
    EXPECT_EQ(saved.color, std::nullopt);
    EXPECT_EQ(saved.icon, std::nullopt);
    EXPECT_EQ(saved.folderID, std::nullopt);
    EXPECT_TRUE(saved.isFavorite);
    EXPECT_EQ(saved.notes, session.notes) << "untouched notes keep every byte";
}

TEST_F(SessionEditorTest, SavingKeepsWhatChangedTheSessionWhileTheSheetWasOpen)
{
    ORV_REQUIRE_HARNESS();
    const Folder folder = addFolder(QStringLiteral("F"));
    const Session session = addSession(QStringLiteral("before"));
    SessionEditorDialog& sheet = openSaved(session.id);
    retype(sheet.nameField(), QStringLiteral("after"));
    model->toggleFavorite(session.id);
    model->moveSession(session.id, folder.id);
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());

    const Session saved = *model->library().session(session.id);
    EXPECT_EQ(saved.name, QStringLiteral("after"));
    EXPECT_TRUE(saved.isFavorite);
    EXPECT_EQ(saved.folderID, folder.id);
}

TEST_F(SessionEditorTest, EscapeAndAClickBehindTheSheetCancelAndTheClickGoesNowhere)
{
    ORV_REQUIRE_HARNESS();
    const Session session = addSession(QStringLiteral("keep"));
    showSidebar();
    auto* behind = new QPushButton(QStringLiteral("behind"), window.get());
    behind->move(400, 10);
    behind->show();
    QSignalSpy pressed(behind, &QPushButton::pressed);
    QWidget other;  // another window of the application
    auto* otherButton = new QPushButton(QStringLiteral("other"), &other);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 30000));
    QSignalSpy otherPressed(otherButton, &QPushButton::pressed);

    SessionEditorDialog& sheet = openSaved(session.id);
    QTest::keyClicks(sheet.nameField(), QStringLiteral(" changed"));
    // Middle clicks, keys and clicks elsewhere neither close it nor reach the parent.
    QTest::mouseClick(behind, Qt::MiddleButton);
    QTest::keyClick(terminal, Qt::Key_A);
    EXPECT_TRUE(terminal->text().isEmpty());
    QTest::mouseClick(sheet.hostField(), Qt::LeftButton);
    QTest::mouseClick(otherButton, Qt::LeftButton);
    EXPECT_EQ(otherPressed.count(), 1);
    EXPECT_TRUE(sheet.isVisible());

    QTest::mouseClick(behind, Qt::RightButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(model->library().session(session.id), session);
    EXPECT_FALSE(model->editorRequest());
    // Once it is gone, the window takes clicks again.
    QTest::mouseClick(behind, Qt::LeftButton);
    EXPECT_EQ(pressed.count(), 1);

    SessionEditorDialog& second = openSaved(session.id);
    QTest::keyClicks(second.nameField(), QStringLiteral(" changed"));
    QTest::keyClick(second.nameField(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(model->library().session(session.id), session);

    // A left click arriving from the window system, as the X server delivers it.
    openSaved(session.id);
    const QPoint inWindow = behind->mapTo(window.get(), behind->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, inWindow);
    ASSERT_TRUE(closed());
    EXPECT_EQ(pressed.count(), 1);
}

TEST_F(SessionEditorTest, SaveAndConnectOpensATabConnectedToTheServer)
{
    ORV_REQUIRE_HARNESS();
    const Session session = harnessSession(QStringLiteral("before"));
    SessionEditorDialog& sheet = openSaved(session.id);
    retype(sheet.nameField(), QStringLiteral("after"));
    QTest::mouseClick(sheet.saveAndConnectButton(), Qt::LeftButton);
    ASSERT_TRUE(closed());
    EXPECT_EQ(model->library().session(session.id)->name, QStringLiteral("after"));
    ASSERT_EQ(model->workspace().tabs().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return model->workspace().isConnected(session.id); }));
}

TEST_F(SessionEditorTest, IconsSectionsAndButtonsReadWellInBothLanguages)
{
    ORV_REQUIRE_HARNESS();
    Session odd = addSession(QStringLiteral("odd icon"));
    odd.icon = QStringLiteral("some.future.symbol");
    model->saveSession(odd, std::nullopt, sidebarState);
    // The application's own style and palette, as at start-up.
    AppearanceModes::apply(AppearanceMode::light);
    for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        SCOPED_TRACE(AppLanguages::id(language).toStdString());
        L10n::shared().overrideForThisRun(language);
        SessionEditorDialog& sheet = openSaved(odd.id);
        QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::organization), Qt::LeftButton);

        // Every icon by its picture and a name a person reads; no two alike.
        QComboBox* icons = sheet.iconPicker();
        ASSERT_EQ(icons->count(), 17);  // the sixteen offered and the one kept
        QList<QImage> pictures;
        QSet<QString> names;
        for (int i = 0; i < icons->count(); ++i) {
            const QString symbol = icons->itemData(i).toString();
            const QString name = icons->itemText(i);
            SCOPED_TRACE(symbol.toStdString());
            EXPECT_FALSE(name.isEmpty());
            EXPECT_FALSE(name.contains(u'.') || name == symbol) << name.toStdString();
            if (language == AppLanguage::russian) {
                EXPECT_TRUE(std::any_of(name.begin(), name.end(),
                                        [](QChar c) { return c.script() == QChar::Script_Cyrillic; }));
            }
            names.insert(name);
            if (i < 16) {
                const QImage picture = icons->itemIcon(i).pixmap(32, 32).toImage();
                EXPECT_FALSE(pictures.contains(picture)) << "shares its picture with another icon";
                pictures.append(picture);
            }
        }
        EXPECT_EQ(names.size(), 17);

        // Sections that are not open still read as plain text, not as disabled.
        const QPalette palette = sheet.palette();
        for (EditorSection section : {EditorSection::authentication, EditorSection::advanced}) {
            const QImage tab = sheet.sectionTabs()->tab(section)->grab().toImage();
            int darkest = 255;
            for (int y = 0; y < tab.height(); ++y)
                for (int x = 0; x < tab.width(); ++x)
                    darkest = std::min(darkest, qGray(tab.pixel(x, y)));
            EXPECT_LE(darkest, qGray(palette.color(QPalette::WindowText).rgb()) + 40);
        }

        // Button texts keep clear room at both ends.
        for (QPushButton* button : sheet.findChildren<QPushButton*>()) {
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            const int text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width();
            EXPECT_GE(button->width() - text, 2 * 12) << button->text().toStdString();
        }
        sheet.reject();
        ASSERT_TRUE(closed());
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}

TEST_F(SessionEditorTest, InRussianNoFixedTextIsLeftInEnglish)
{
    ORV_REQUIRE_HARNESS();
    Session session = addSession(QStringLiteral("ru"));
    session.auth = AuthMethod::password();
    model->saveSession(session, QStringLiteral("secret"), sidebarState);
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    SessionEditorDialog& sheet = openSaved(session.id);
    QStringList english;
    for (EditorSection section : EditorSections::allCases) {
        QTest::mouseClick(sheet.sectionTabs()->tab(section), Qt::LeftButton);
        english += untranslatedTexts(&sheet, {QStringLiteral("SSH")}, {QStringLiteral("editor-command")});
    }
    english.removeDuplicates();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(SessionEditorTest, AnOpenEditorFollowsALanguageSwitch)
{
    ORV_REQUIRE_HARNESS();
    Session session = addSession(QStringLiteral("switch"));
    session.auth = AuthMethod::password();
    model->saveSession(session, QStringLiteral("secret"), sidebarState);
    SessionEditorDialog& sheet = openSaved(session.id);
    ASSERT_EQ(sheet.windowTitle(), QStringLiteral("Edit Session"));
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    QStringList english;
    for (EditorSection section : EditorSections::allCases) {
        QTest::mouseClick(sheet.sectionTabs()->tab(section), Qt::LeftButton);
        english += untranslatedTexts(&sheet, {QStringLiteral("SSH")}, {QStringLiteral("editor-command")});
    }
    english.removeDuplicates();
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Edit Session"));
}

}  // namespace

namespace {

// The warnings Qt prints while it runs.
QStringList* collectedWarnings = nullptr;
void collectWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (collectedWarnings && type == QtWarningMsg)
        collectedWarnings->append(message);
}

}  // namespace

TEST_F(SessionEditorTest, TheSheetHeightFollowsEveryChangeOfWhatItShows)
{
    ORV_REQUIRE_HARNESS();
    Session session = makeSession(QStringLiteral("pw"), QStringLiteral("h.example"));
    session.auth = AuthMethod::password();
    model->saveSession(session, QStringLiteral("old"), sidebarState);
    SessionEditorDialog& sheet = openSaved(session.id);
    const auto tab = [&](EditorSection section) {
        return [&sheet, section] { QTest::mouseClick(sheet.sectionTabs()->tab(section), Qt::LeftButton); };
    };
    const auto pick = [&](QComboBox* picker, int index) {
        return [picker, index] {
            picker->setCurrentIndex(index);
            Q_EMIT picker->activated(index);
        };
    };
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps{
        {"a port out of range", [&] { retype(sheet.portField(), QStringLiteral("0")); }},
        {"the port corrected", [&] { retype(sheet.portField(), QStringLiteral("22")); }},
        {"organization", tab(EditorSection::organization)},
        {"authentication with the saved password", tab(EditorSection::authentication)},
        {"the saved password removed", [&] { QTest::mouseClick(sheet.removePasswordButton(), Qt::LeftButton); }},
        {"the key file method", pick(sheet.methodPicker(), 1)},
        {"the agent method", pick(sheet.methodPicker(), 0)},
        {"the password method", pick(sheet.methodPicker(), 2)},
        {"advanced", tab(EditorSection::advanced)},
        {"a port out of range under advanced", [&] { retype(sheet.portField(), QStringLiteral("0")); }},
        {"authentication with the message", tab(EditorSection::authentication)},
        {"the message gone under authentication", [&] { retype(sheet.portField(), QStringLiteral("22")); }},
        {"organization again", tab(EditorSection::organization)},
    };
    // Every field at least as tall as it asks, and the sheet no taller than its
    // content: no row crushed, no blank strip.
    const auto crushed = [&] {
        QStringList found;
        for (QWidget* field : sheet.findChildren<QWidget*>()) {
            if (!field->isVisibleTo(&sheet)
                || !(qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)
                     || qobject_cast<QPushButton*>(field)))
                continue;
            if (field->height() < field->sizeHint().height())
                found.append(QStringLiteral("%1 %2 < %3")
                                 .arg(field->objectName())
                                 .arg(field->height())
                                 .arg(field->sizeHint().height()));
        }
        return found;
    };
    const auto needed = [&] {
        QLayout* layout = sheet.layout();
        return layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width())
                                           : layout->totalSizeHint().height();
    };
    // The lowest row of the body and the footer's divider meet with no strip between.
    const auto strip = [&] {
        int lowest = 0;
        for (QWidget* field : sheet.findChildren<QWidget*>())
            if (field->isVisibleTo(&sheet) && !sheet.errorRow()->isAncestorOf(field) && field->parentWidget() != &sheet
                && (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field)
                    || qobject_cast<QAbstractButton*>(field) || qobject_cast<QLabel*>(field)
                    || qobject_cast<QPlainTextEdit*>(field)))
                lowest = std::max(lowest, field->mapTo(&sheet, QPoint(0, field->height())).y());
        return sheet.cancelButton()->mapTo(&sheet, QPoint(0, 0)).y() - lowest;
    };
    // Body margin, divider and footer margin lie between them.
    constexpr int withoutStrip = 60;
    const auto fits = [&] {
        return crushed().isEmpty() && std::abs(sheet.height() - needed()) <= 2 && strip() <= withoutStrip;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The layout settles over a few turns of the event loop.
        waitUntil(fits, 3000);
        EXPECT_TRUE(crushed().isEmpty()) << crushed().join(u',').toStdString();
        EXPECT_NEAR(sheet.height(), needed(), 2);
        EXPECT_LE(strip(), withoutStrip) << "a blank strip";
    }
}

TEST_F(SessionEditorTest, TheSheetKeepsItsWidthAndPlaceShowsWrappedLinesWholeAndCopiesTheCommandToTheClipboard)
{
    ORV_REQUIRE_HARNESS();
    SessionEditorDialog& sheet = openNew();
    QTest::keyClicks(sheet.hostField(), QStringLiteral("db.example.org"));
    QLabel* x11Note = sheet.findChild<QLabel*>(QStringLiteral("editor-x11-note"));
    ASSERT_NE(x11Note, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint place = sheet.pos();

    QStringList warnings;
    collectedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps{
        {"authentication",
         [&] { QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::authentication), Qt::LeftButton); }},
        {"advanced", [&] { QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton); }},
        {"a message beside the buttons", [&] { retype(sheet.portField(), QStringLiteral("0")); }},
        {"the message cleared", [&] { retype(sheet.portField(), QStringLiteral("22")); }},
        {"a long command",
         [&] {
             // Arguments full of places where a line could break.
             retype(sheet.extraField(), QStringLiteral("-o SetEnv=A=a-b-c-d-e-f-g-h -o SetEnv=B=i-j-k-l-m-n-o-p "
                                                       "-o SetEnv=C=q-r-s-t-u-v-w-x -o SetEnv=D=y-z-a-b-c-d-e-f"));
         }},
        {"organization",
         [&] { QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::organization), Qt::LeftButton); }},
        {"advanced again",
         [&] { QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton); }},
        {"in Russian", [&] { L10n::shared().overrideForThisRun(AppLanguage::russian); }},
        {"a message in Russian", [&] { retype(sheet.portField(), QStringLiteral("0")); }},
        {"cleared in Russian", [&] { retype(sheet.portField(), QStringLiteral("22")); }},
    };
    const auto wrappedLabels = [&] {
        std::vector<QLabel*> labels;
        for (QLabel* label : {x11Note, static_cast<QLabel*>(sheet.commandLabel()), sheet.errorLabel()})
            if (label->isVisibleTo(&sheet))
                labels.push_back(label);
        return labels;
    };
    const auto settled = [&] {
        for (QLabel* label : wrappedLabels())
            if (label->height() < label->heightForWidth(label->width()))
                return false;
        return true;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The layout settles over a few turns of the event loop.
        waitUntil(settled, 2000);
        EXPECT_EQ(sheet.width(), SessionEditorDialog::sheetWidth);
        EXPECT_EQ(sheet.pos(), place);
        for (QLabel* label : wrappedLabels()) {
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines are cut off";
            EXPECT_TRUE(sheet.rect().contains(QRect(label->mapTo(&sheet, QPoint(0, 0)), label->size())));
        }
    }
    qInstallMessageHandler(previous);
    collectedWarnings = nullptr;
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_TRUE(warnings.filter(QStringLiteral("setMinimumSize")).isEmpty()) << warnings.join(u'\n').toStdString();

    // The command wraps between its arguments: no line ends inside one that would
    // fit on a line of its own (ControlPath=…/cm-…-%C has slashes and dashes the
    // line breaker would take). Laid out as the label lays it out.
    CommandPreviewLabel* command = sheet.commandLabel();
    const QString shown = command->text();
    ASSERT_TRUE(command->command().contains(QStringLiteral("ControlPath="))) << shown.toStdString();
    const int width = command->contentsRect().width();
    QTextLayout layout(shown, command->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();
    ASSERT_GT(layout.lineCount(), 1) << "a command long enough to wrap";
    const QFontMetrics metrics(command->font());
    for (int i = 1; i < layout.lineCount(); ++i) {
        const int at = layout.lineAt(i).textStart();
        if (shown.at(at - 1) == u' ')
            continue;
        const qsizetype wordStart = shown.lastIndexOf(u' ', at) + 1;
        qsizetype wordEnd = shown.indexOf(u' ', at);
        if (wordEnd < 0)
            wordEnd = shown.size();
        QString word = shown.mid(wordStart, wordEnd - wordStart);
        word.remove(QChar(0x2060));
        EXPECT_GT(metrics.horizontalAdvance(word), width) << "a line ends inside " << word.toStdString();
    }
    // What is copied is the command as given.
    command->setSelection(0, int(shown.size()));
    QTest::keyClick(command, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), command->command());
}

// An option and its value stay on one line ("-p 2222", "-o Opt=val", "-J host"),
// at every width where the pair fits on a line, and the command copies as given.
TEST_F(SessionEditorTest, ThePreviewBreaksOnlyBetweenWholeArguments)
{
    ORV_REQUIRE_HARNESS();
    const QString command = QStringLiteral(
        "ssh -o ControlMaster=auto -o ControlPersist=600 -p 2222 -l deploy -i /home/me/.ssh/id_ed25519 "
        "-o IdentitiesOnly=yes -J bastion.example.org -o ServerAliveInterval=30 -L 8080:localhost:80 -- "
        "db.example.org");
    const QStringList valued{QStringLiteral("-o"), QStringLiteral("-p"), QStringLiteral("-l"),
                             QStringLiteral("-i"), QStringLiteral("-J"), QStringLiteral("-L")};
    CommandPreviewLabel label;
    label.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label.setCommand(command);
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label, 30000));
    const QFontMetrics metrics(label.font());
    for (int width = 90; width <= 520; width += 11) {
        SCOPED_TRACE(width);
        label.setFixedWidth(width);
        ASSERT_TRUE(waitUntil([&] { return label.width() == width; }));
        const QString shown = label.text();
        QTextLayout layout(shown, label.font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(label.contentsRect().width());
        layout.endLayout();
        for (int i = 1; i < layout.lineCount(); ++i) {
            QString before = shown.left(layout.lineAt(i).textStart());
            before.remove(QChar(0x2060));
            const QStringList words = before.trimmed().split(u' ');
            QString after = shown.mid(layout.lineAt(i).textStart());
            after.remove(QChar(0x2060));
            const QString next = after.section(u' ', 0, 0);
            const QString pair = words.constLast() + u' ' + next;
            if (valued.contains(words.constLast()) && metrics.horizontalAdvance(pair) <= label.contentsRect().width())
                ADD_FAILURE() << "a line ends between " << pair.toStdString();
        }
        label.setSelection(0, int(shown.size()));
        EXPECT_EQ(label.selectedCommand(), command);
    }
}

// The footer's message takes two lines at most beside the buttons, in either
// language, with the whole text in its tool tip; the footer, and so the sheet,
// does not grow for it.
TEST_F(SessionEditorTest, TheFooterMessageTakesTwoLinesAtMostAndTheSheetDoesNotGrow)
{
    ORV_REQUIRE_HARNESS();
    SessionEditorDialog& sheet = openNew();
    QTest::keyClicks(sheet.hostField(), QStringLiteral("db.example.org"));
    QTest::mouseClick(sheet.sectionTabs()->tab(EditorSection::advanced), Qt::LeftButton);
    QLabel* label = sheet.errorLabel();
    // The footer: from the divider under the rows to the sheet's bottom edge. The
    // rows above change with the message (the command preview becomes "—").
    QFrame* divider = nullptr;
    for (QFrame* frame : sheet.findChildren<QFrame*>())
        if (frame->parentWidget() == &sheet && frame->frameShape() == QFrame::HLine)
            divider = frame;
    ASSERT_NE(divider, nullptr);
    const auto settledFooter = [&] {
        int last = -1;
        waitUntil(
            [&] {
                QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                const int footer = sheet.height() - divider->geometry().bottom();
                const bool same = last == footer;
                last = footer;
                return same;
            },
            2000);
        return last;
    };
    const QString longJump = QStringLiteral("bastion.example.org via the old route through the east datacenter "
                                            "gateway that the network team keeps for emergencies");
    for (const AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
        SCOPED_TRACE(language == AppLanguage::russian ? "Russian" : "English");
        L10n::shared().overrideForThisRun(language);
        retype(sheet.portField(), QStringLiteral("22"));
        retype(sheet.jumpField(), QString());
        const int plain = settledFooter();
        const struct {
            const char* what;
            std::function<void()> act;
            QString message;
            bool whole;  // a message of the application's own shows whole; a name the user typed may be cut
        } steps[] = {
            {"the port message", [&] { retype(sheet.portField(), QStringLiteral("0")); },
             L("Port must be a number from 1 to 65535"), true},
            {"a long jump host",
             [&] {
                 retype(sheet.portField(), QStringLiteral("22"));
                 retype(sheet.jumpField(), longJump);
             },
             L("Invalid jump host: %@", longJump), false},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            step.act();
            EXPECT_EQ(settledFooter(), plain) << "the sheet grew for the message";
            ASSERT_TRUE(label->isVisible());
            EXPECT_EQ(label->toolTip(), PlainText::toolTip(step.message));
            // What shows is two lines at most, each within the label, and all of
            // it inside the sheet.
            const QStringList lines = label->text().split(u'\n');
            EXPECT_LE(lines.size(), 2) << label->text().toStdString();
            const QFontMetrics metrics(label->font());
            for (const QString& line : lines)
                EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
            EXPECT_LE(label->heightForWidth(label->width()), 2 * metrics.lineSpacing() + 2);
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines are cut off";
            EXPECT_TRUE(sheet.rect().contains(QRect(label->mapTo(&sheet, QPoint(0, 0)), label->size())));
            EXPECT_TRUE(label->text().startsWith(step.message.left(8))) << label->text().toStdString();
            if (step.whole) {
                EXPECT_EQ(QString(label->text()).replace(u'\n', u' '), step.message) << "the message is cut";
            }
        }
    }
    L10n::shared().overrideForThisRun(AppLanguage::english);
}
