// The manager taking over the display the application's own server process
// starts (the same Xvfb, arguments and cookie the application uses), checked
// with real X clients that present that cookie.

#include "OVPlatform/Keyboard/DesktopKeyboardLayouts.h"
#include "OVX11/Server/X11ServerInstallation.h"
#include "OVX11/Server/X11ServerProcess.h"
#include "OVX11/Server/X11ServerState.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"
#include "tests/OVX11/XTestServers.h"
#include "tests/support/TestHarness.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One embedded server as the application starts it, in a runtime folder of the
// test's own.
struct EmbeddedServer {
    QTemporaryDir dir{QStringLiteral("/tmp/orvwm-XXXXXX")};
    std::shared_ptr<X11ServerProcess> process;
    X11ServerProcess::Endpoint endpoint;
    QString failure;

    EmbeddedServer()
    {
        const std::optional<X11ServerInstallation> installation = X11ServerInstallation::locate(QProcessEnvironment());
        if (!installation) {
            failure = QStringLiteral("Xvfb is not installed");
            return;
        }
        process = std::make_shared<X11ServerProcess>(*installation, dir.path());
        try {
            endpoint = waitTask(process->start(1024, 768, 96));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            process.reset();
        }
    }
    ~EmbeddedServer()
    {
        if (process)
            process->stop();
    }

    bool isRunning() const { return process != nullptr; }
    QString error() const { return failure; }

    std::unique_ptr<XConnection> connect() const
    {
        return std::make_unique<XConnection>(QStringLiteral("/tmp/.X11-unix/X%1").arg(endpoint.display),
                                             endpoint.cookie.bytes());
    }

    // An X client with the display and the server's authority file.
    QString run(const QString& program, const QStringList& arguments) const
    {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(endpoint.display));
        environment.insert(QStringLiteral("XAUTHORITY"), X11ServerFiles::authorityPath(dir.path()));
        client.setProcessEnvironment(environment);
        client.start(program, arguments);
        if (!client.waitForFinished(20000))
            return QStringLiteral("(%1 did not finish)").arg(program);
        return QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError());
    }
};

uint32_t selectionOwner(XConnection& c, uint32_t selection)
{
    XRequest r(23, 0);  // GetSelectionOwner
    r.w.u32(selection);
    return XBytes::u32(c.reply(r.finish()).wait(), 8);
}

const X11Desktop desktop{QRectF(0, 0, 1024, 768), 1};

TEST(X11WindowManagerStartUp, TakesOverTheEmbeddedServer)
{
    EmbeddedServer server;
    ORV_REQUIRE_XVFB(server);
    auto connection = server.connect();
    // The keymap comes from a fixed layout, so what is uploaded does not depend on
    // the machine running the test.
    auto manager = waitTask(X11WindowManager::create(*connection, desktop, [] {
        const auto us = DesktopKeyboardLayouts::fromNames(QStringLiteral("us"));
        return us ? std::optional<X11KeyboardLayouts>({X11KeyboardLayout::fromXkb(us->keymap.get(), 0), std::nullopt})
                  : std::nullopt;
    }));
    waitTask(manager->start());

    const QString root = server.run(QStringLiteral("xprop"), {QStringLiteral("-root")});
    const QString helper = QStringLiteral("0x") + QString::number(manager->helperWindow(), 16);
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_SUPPORTING_WM_CHECK(WINDOW): window id # ") + helper))
        << root.toStdString();
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_SUPPORTED(ATOM) = _NET_SUPPORTED, _NET_SUPPORTING_WM_CHECK")));
    EXPECT_TRUE(root.contains(QStringLiteral("_NET_DESKTOP_GEOMETRY(CARDINAL) = 1024, 768\n")));
    EXPECT_TRUE(root.contains(QStringLiteral("RESOURCE_MANAGER(STRING) = \"Xft.dpi:\\t96\\n")));
    EXPECT_TRUE(server.run(QStringLiteral("xprop"), {QStringLiteral("-id"), helper})
                    .contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Orvalis\"")));
    auto reader = server.connect();
    EXPECT_EQ(selectionOwner(*reader, manager->atoms().id(XAtom::xsettingsScreen)), manager->helperWindow());

    // The keyboard bridge is installed as part of the start: our keymap is on the
    // server and the Super keys are the fourth modifier.
    EXPECT_FALSE(manager->keyboard().uploadedKeymap().isEmpty());
    XRequest getModifiers(119, 0);  // GetModifierMapping
    const QByteArray modifiers = reader->reply(getModifiers.finish()).wait();
    const int perModifier = uint8_t(modifiers[1]);
    ASSERT_EQ(perModifier, 2);
    EXPECT_EQ(uint8_t(modifiers[32 + 6 * perModifier]), X11Keyboard::superL);
    EXPECT_EQ(uint8_t(modifiers[32 + 6 * perModifier + 1]), X11Keyboard::superR);

    // A second manager on the same display is refused while ours runs.
    auto second = server.connect();
    auto refused = waitTask(X11WindowManager::create(*second, desktop));
    EXPECT_THROW(waitTask(refused->start()), X11WindowManagerError);
    EXPECT_TRUE(
        server.run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(helper))
        << "the refused manager must leave ours in place";
}

TEST(X11WindowManagerStartUp, FailsWhenAnotherManagerHoldsTheDisplay)
{
    EmbeddedServer server;
    ORV_REQUIRE_XVFB(server);
    // A tiny window manager of another vendor: it only redirects the root's children.
    auto other = server.connect();
    other->changeWindowEventMask(other->setup().root, 0x100000);
    waitTask(other->sync());

    auto connection = server.connect();
    auto manager = waitTask(X11WindowManager::create(*connection, desktop));
    try {
        waitTask(manager->start());
        ADD_FAILURE() << "started beside another window manager";
    } catch (const X11WindowManagerError& error) {
        EXPECT_EQ(error.kind, X11WindowManagerError::Kind::AnotherWindowManager);
    }
    EXPECT_EQ(manager->helperWindow(), 0u);
    EXPECT_FALSE(server.run(QStringLiteral("xprop"), {QStringLiteral("-root")})
                     .contains(QStringLiteral("_NET_SUPPORTING_WM_CHECK")));
}

}  // namespace
