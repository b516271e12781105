/*
 * Checks how a background thread reaches the user through AskpassPresenter::blockingBridge, and
 * how a display failure surfaces. A presenter answered on the main thread is called from a
 * std::async thread, and the bridge must return that answer. It must return no answer when the
 * presenter is gone, or when it is called on the main thread itself. The last test runs
 * EmbeddedX11Display::prepareDisplay against a service whose path does not exist and captures the
 * error the coroutine throws.
 */
#include "tests/OVUI/AppModelFixture.h"
#include "OVUI/Model/AskpassPresenter.h"
#include "OVX11/Service/EmbeddedX11Display.h"

#include <QCoroTask>

#include <future>
#include <thread>

namespace {

// Records the prompt it was asked and answers at once with a fixed reply, so one test can check
// both directions of the bridge.
class AnsweringPresenter : public AskpassPresenter {
public:
    QCoro::Task<std::optional<AskpassAnswer>> present(AskpassQuestion question) override
    {
        asked = question.prompt;
        co_return AskpassAnswer{QStringLiteral("typed"), true};
    }
    QString asked;
};

// Runs the bridge on its own thread and keeps the main thread in waitUntil, polling the future
// with a zero timeout, until that thread returns.
std::optional<AskpassAnswer> askFromAnotherThread(const AskpassBroker::Presenter& bridge)
{
    AskpassQuestion question{AskpassPromptKind::password(), QStringLiteral("Password:"), QStringLiteral("db")};
    std::future<std::optional<AskpassAnswer>> answer = std::async(std::launch::async,
                                                                  [bridge, question] { return bridge(question); });
    EXPECT_TRUE(waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

TEST(AskpassPresenterBridge, BrokerThreadGetsTheAnswerGivenOnTheMainThread)
{
    AnsweringPresenter presenter;
    const std::optional<AskpassAnswer> answer = askFromAnotherThread(AskpassPresenter::blockingBridge(&presenter));
    EXPECT_EQ(answer, (AskpassAnswer{QStringLiteral("typed"), true}));
    EXPECT_EQ(presenter.asked, QStringLiteral("Password:"));
}

TEST(AskpassPresenterBridge, MissingPresenterAnswersNoneInsteadOfHanging)
{
    QPointer<AskpassPresenter> gone;
    {
        AnsweringPresenter presenter;
        gone = &presenter;
    }
    // The QPointer went null when the presenter left its scope, so the bridge has nothing to ask.
    EXPECT_FALSE(askFromAnotherThread(AskpassPresenter::blockingBridge(gone)));
    // Asked on the main thread itself it must not block.
    AnsweringPresenter presenter;
    EXPECT_FALSE(AskpassPresenter::blockingBridge(&presenter)(AskpassQuestion{}));
}

// Both shared pointers are taken by value, so the coroutine frame holds its own copies and both
// objects outlive the suspension at co_await.
QCoro::Task<void> prepare(std::shared_ptr<EmbeddedX11Display> display, std::shared_ptr<QString> failure)
{
    try {
        QCoro::Task<QString> pending = display->prepareDisplay();
        co_await pending;
    } catch (const OVError& error) {
        *failure = error.description();
    }
}

TEST(EmbeddedX11DisplayTest, ServiceErrorReachesTheLauncherUnchanged)
{
    auto service = std::make_shared<X11Service>(QStringLiteral("/nonexistent"), std::nullopt);
    auto display = std::make_shared<EmbeddedX11Display>(service);
    auto failure = std::make_shared<QString>();
    QCoro::Task<void> running = prepare(display, failure);
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_FALSE(service->isAvailable());
}

}  // namespace
