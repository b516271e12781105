#include "AskpassPresenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>

namespace {

// Delivers exactly one answer to the waiting broker thread. If the queued call is
// dropped unrun (the application is going down), the destructor answers none, so
// the broker never waits forever.
class AnswerSlot {
public:
    std::future<std::optional<AskpassAnswer>> future() { return m_promise.get_future(); }

    void deliver(std::optional<AskpassAnswer> answer)
    {
        if (!m_delivered.exchange(true))
            m_promise.set_value(std::move(answer));
    }

    ~AnswerSlot() { deliver(std::nullopt); }

private:
    std::promise<std::optional<AskpassAnswer>> m_promise;
    std::atomic<bool> m_delivered{false};
};

QCoro::Task<void> answerOnMainThread(QPointer<AskpassPresenter> presenter, AskpassQuestion question,
                                     std::shared_ptr<AnswerSlot> slot)
{
    if (!presenter) {
        slot->deliver(std::nullopt);
        co_return;
    }
    QCoro::Task<std::optional<AskpassAnswer>> asking = presenter->present(std::move(question));
    std::optional<AskpassAnswer> answer = co_await asking;
    slot->deliver(std::move(answer));
}

}  // namespace

// Until the question dialogs exist every question is answered as cancelled: ssh
// then fails the sign-in instead of waiting on a dialog nobody can see.
QCoro::Task<std::optional<AskpassAnswer>> AskpassPresenter::present(AskpassQuestion)
{
    co_return std::nullopt;
}

AskpassBroker::Presenter AskpassPresenter::blockingBridge(QPointer<AskpassPresenter> presenter)
{
    return [presenter](const AskpassQuestion& question) -> std::optional<AskpassAnswer> {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            return std::nullopt;  // blocking the main thread on itself would never end
        auto slot = std::make_shared<AnswerSlot>();
        std::future<std::optional<AskpassAnswer>> answer = slot->future();
        QMetaObject::invokeMethod(
            app,
            [presenter, question, slot]() mutable {
                QCoro::Task<void> asking = answerOnMainThread(presenter, question, slot);
                Q_UNUSED(asking);
            },
            Qt::QueuedConnection);
        slot.reset();
        return answer.get();
    };
}
