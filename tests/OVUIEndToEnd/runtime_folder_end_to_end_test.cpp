// A runtime folder that another local account made first: no socket of ours may
// land there, and a connection says why it cannot sign in instead of failing
// with what ssh says about a socket (or asking on the terminal behind the user's back).

#include "tests/OVUIEndToEnd/EndToEndFixture.h"
#include "OVTerminal/TerminalTab.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QRegularExpression>

namespace {

class RuntimeFolderOfAnotherAccount : public EndToEndTest {
protected:
    RuntimeFolderOfAnotherAccount() { m_runtimeOwner = 65534; }
};

TEST_F(RuntimeFolderOfAnotherAccount, EveryConnectionSaysWhyItCannotSignInAndLeavesNothingInTheFolder)
{
    ORV_REQUIRE_HARNESS();
    EXPECT_FALSE(m_model->broker()) << "the askpass socket would lie in someone else's folder";
    const Session session = addSession(QStringLiteral("pw box"), AuthMethod::password());
    const std::shared_ptr<TerminalTab> tab = connect(session);
    ASSERT_TRUE(tab);

    ASSERT_TRUE(waitFor([&] { return tab->state().kind == ConnectionState::Kind::failed; }))
        << "state " << int(tab->state().kind) << "; screen:\n"
        << screenText(tab).toStdString();
    const QString why = tab->state().failure();
    EXPECT_TRUE(why.contains(QStringLiteral("cannot connect to servers"))) << why.toStdString();
    EXPECT_TRUE(why.contains(runtimeDirectory() + QStringLiteral(" is owned by another user"))) << why.toStdString();
    // On the tab itself, where the user looks (compared without the spaces and
    // line ends the terminal's wrapping moves).
    const QRegularExpression space(QStringLiteral("\\s"));
    EXPECT_TRUE(screenText(tab).remove(space).contains(QString(why).remove(space))) << screenText(tab).toStdString();
    EXPECT_TRUE(m_presenter->asked.isEmpty());
    EXPECT_TRUE(QDir(runtimeDirectory()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        << QDir(runtimeDirectory())
               .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
               .join(u' ')
               .toStdString();
}

}  // namespace
