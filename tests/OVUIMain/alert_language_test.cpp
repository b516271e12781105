// Alerts and notices of the main window that stay up while the user works on: a
// switch of the language words them again, our own texts in the new language and
// outside words (paths, the keyring's own message) as they came.

#include "OVUI/MainWindow.h"
#include "OVL10n/L10n.h"
#include "OVPlatform/Core/ScopeExit.h"
#include "OVStorage/LibraryLock.h"
#include "OVUI/Model/SidebarState.h"
#include "tests/OVUIMain/UiModelFixture.h"
#include "tests/OVUIMain/UiTestSupport.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using AlertLanguageTest = UiModelTest;

// What an alert or notice shows: its title, text, informative text and buttons.
QStringList shownTexts(QMessageBox* box)
{
    // Collects the title, text and informative text, then each button's text in the order
    // buttons() gives them. An empty informative text still takes its slot, so an expected list
    // must hold QString() or the matching text in that place.
    QStringList texts{box->windowTitle(), box->text(), box->informativeText()};
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    return texts;
}

// Joins the texts with " | " into one string, so a failed comparison prints the whole box in one
// message; {"A", "", "OK"} becomes "A |  | OK".
std::string joined(const QStringList& texts)
{
    return texts.join(QStringLiteral(" | ")).toStdString();
}

// Each call gives a new id, the fixed host and the current UTC time; only the name changes between
// callers.
Session namedSession(const QString& name)
{
    Session session;
    session.id = QUuid::createUuid();
    session.name = name;
    session.host = QStringLiteral("example.org");
    session.createdAt = QDateTime::currentDateTimeUtc();
    return session;
}

// English, then Russian, then English again, each while the box stays up.
void expectFollowsTheLanguage(QMessageBox* box, const QStringList& english, const QStringList& russian)
{
    // English is checked first, with no switch made yet. The loop then overrides to Russian and
    // back to English and checks after each override with no event processing in between, so the
    // box must have reworded itself by the time the override call returns.
    EXPECT_EQ(joined(shownTexts(box)), joined(english));
    for (const AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        L10n::shared().overrideForThisRun(language);
        const QStringList& expected = language == AppLanguage::russian ? russian : english;
        EXPECT_EQ(joined(shownTexts(box)), joined(expected));
    }
}

TEST_F(AlertLanguageTest, AnX11NoticeOnScreenFollowsALiveSwitchBothWays)
{
    ORV_REQUIRE_HARNESS();
    // Runs when the test leaves, on failure too, so later tests do not start in Russian.
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    MainWindow window(*model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));

    // As the clipboard bridge tells of a paste it refused.
    emit model->x11().notice(shareWording(
        LLater(QStringLiteral("The text on the clipboard is larger than 8 MB and can’t be pasted into X11 windows."))));
    // The notice is looked up by object name right after the emit, with no wait, so the assertions
    // expect it to exist and be visible at once.
    auto* notice = window.findChild<QMessageBox*>(QStringLiteral("x11-notice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    // The informative text stays empty and the button reads "OK" in both languages; only the title
    // and the message change.
    expectFollowsTheLanguage(
        notice,
        {QStringLiteral("X11 forwarding"),
         QStringLiteral("The text on the clipboard is larger than 8 MB and can’t be pasted into X11 windows."),
         QString(), QStringLiteral("OK")},
        {QStringLiteral("Перенаправление X11"),
         QStringLiteral("Текст в буфере обмена больше 8 МБ, его нельзя вставить в окна X11."), QString(),
         QStringLiteral("OK")});
}

TEST_F(AlertLanguageTest, LibraryAndKeyringFailuresOnScreenFollowALiveSwitchBothWays)
{
    ORV_REQUIRE_HARNESS();
    const ScopeExit english([] { L10n::shared().overrideForThisRun(AppLanguage::english); });
    // The library file in the support directory; the first case writes a broken one there and the
    // second locks it.
    const QString file = QDir(supportDirectory()).filePath(QStringLiteral("sessions.json"));
    // Returns the path of the first sessions.corrupt-*.json in the support directory, or an empty
    // string if there is none. It is called from paths(), after the failure, when the copy should
    // exist.
    const auto corruptCopy = [&] {
        const QStringList copies =
            QDir(supportDirectory()).entryList({QStringLiteral("sessions.corrupt-*.json")}, QDir::Files);
        return copies.isEmpty() ? QString() : QDir(supportDirectory()).filePath(copies.first());
    };
    SidebarState sidebar;
    // Empty until the lock case's setup takes it; reset after every case so the next model can
    // take the lock.
    std::optional<LibraryLock> heldElsewhere;

    // One failure: a setup run while no model exists, an action run after the model starts, and
    // the expected English and Russian title and message.
    struct Case {
        const char* what;
        // Sets the failure up (before the model starts) and makes it happen.
        std::function<void()> before;
        std::function<void()> provoke;
        // Title and message, in English and in Russian; {copy} and {lock} stand for
        // the paths the failure names.
        QString englishTitle, englishMessage, russianTitle, russianMessage;
    };
    // The unreadable library fails while the model loads, so its provoke does nothing. The other
    // two fail on saveSession.
    const Case cases[] = {
        {"a library that cannot be read",
         [&] {
             QDir().mkpath(supportDirectory());
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             // createdAt holds a date the loader rejects, as the expected message shows.
             out.write(R"({"sessions": [{"createdAt": "14.03.2025"}]})");
         },
         [] {}, QStringLiteral("Could not load sessions"),
         QStringLiteral("sessions.json could not be read (Invalid date: 14.03.2025 (at sessions[0].createdAt)). A "
                        "copy was saved to {copy}."),
         QStringLiteral("Не удалось загрузить сессии"),
         QStringLiteral("Не удалось прочитать sessions.json (Неверная дата: 14.03.2025 (в sessions[0].createdAt)). "
                        "Копия сохранена в {copy}.")},
        {"a save another copy of the application holds up",
         [&] {
             QDir().mkpath(supportDirectory());
             // Takes the lock before the model is made, so the model's later save finds it held.
             heldElsewhere.emplace(file);
             ASSERT_TRUE(heldElsewhere->isHeld());
         },
         [&] { model->saveSession(namedSession(QStringLiteral("held")), std::nullopt, sidebar); },
         QStringLiteral("Could not save sessions"),
         QStringLiteral("Another copy of Orvalis is still saving the session library ({lock} is locked). Your change "
                        "was not saved yet."),
         QStringLiteral("Не удалось сохранить сессии"),
         QStringLiteral("Другая копия Orvalis ещё сохраняет библиотеку сессий ({lock} заблокирован). Ваше изменение "
                        "пока не сохранено.")},
        {"no keyring service",
         [&] {
             // The test's secret backend is set to fail in the way this case expects to be
             // reported as a missing keyring service.
             m_secrets->setFailure(SecretBackendError{0, QString(), true});
         },
         [&] {
             Session session = namedSession(QStringLiteral("with password"));
             session.auth = AuthMethod::password();
             // A password session saved together with a password is the save that reaches the
             // failing backend in this case.
             model->saveSession(session, QStringLiteral("secret"), sidebar);
         },
         QStringLiteral("Keyring error"), QStringLiteral("No keyring service (Secret Service) is running."),
         QStringLiteral("Ошибка связки ключей"), QStringLiteral("Служба связки ключей (Secret Service) не запущена.")},
    };
    // Order per case: drop the old model, set the failure up, make a fresh model, show the window,
    // start, provoke. The setup comes before makeModel() and start() because the first case's
    // failure happens as the model loads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropping the model first means none holds the library while the setup writes or locks
        // it.
        model.reset();
        c.before();
        model = makeModel();
        {
            MainWindow window(*model);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
            model->start();
            c.provoke();
            // The alert may appear after some event processing, so this waits up to 30 seconds for
            // the window's presented alert to be a QMessageBox.
            ASSERT_TRUE(waitFor([&] { return qobject_cast<QMessageBox*>(window.presentedAlert()) != nullptr; }, 30000));
            auto* box = qobject_cast<QMessageBox*>(window.presentedAlert());
            // Puts the real paths in for {copy} and {lock}; a message without a placeholder passes
            // through unchanged.
            const auto paths = [&](QString text) {
                return text.replace(QStringLiteral("{copy}"), corruptCopy())
                    .replace(QStringLiteral("{lock}"), LibraryLock::lockPath(file));
            };
            // The title is expected twice because these boxes show the title as their text too;
            // the message is the informative text.
            expectFollowsTheLanguage(box,
                                     {c.englishTitle, c.englishTitle, paths(c.englishMessage), QStringLiteral("OK")},
                                     {c.russianTitle, c.russianTitle, paths(c.russianMessage), QStringLiteral("OK")});
            // The box is dismissed, and the test waits for presentedAlert() to clear, before the
            // window goes out of scope.
            box->reject();
            EXPECT_TRUE(waitFor([&] { return window.presentedAlert() == nullptr; }));
        }
        // Each case starts from a library of its own.
        heldElsewhere.reset();
        // Clearing the backend failure, dropping the model and removing the support directory give
        // the next case an empty library of its own.
        m_secrets->setFailure(std::nullopt);
        model.reset();
        QDir(supportDirectory()).removeRecursively();
    }
}

}  // namespace
