#include "OVUI/Model/AskpassPresenter.h"

#include "OVUI/Support/Alerts.h"
#include "OVUI/Support/WindowSheets.h"

#include <QApplication>
#include <QCoroSignal>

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

AskpassPresenter::~AskpassPresenter()
{
    // The waiting questions resume through calls queued to this object; were they
    // dropped with it, their coroutines would never end and the broker thread
    // behind each would wait for an answer for ever. Deliver them now, and let
    // each question still in line come back unanswered.
    m_closing = true;
    delete m_shownDialog.data();
    // Wakes the questions in line even when no dialog was on screen.
    Q_EMIT questionClosed();
    for (int round = 0; m_pending > 0 && round < 2 * m_pending + 4; ++round)
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

QCoro::Task<std::optional<AskpassAnswer>> AskpassPresenter::present(AskpassQuestion question)
{
    // Without a widget application (the model also runs headless) nobody could
    // see a dialog: answer as cancelled, so ssh fails the sign-in instead of waiting.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        co_return std::nullopt;
    if (m_closing)
        co_return std::nullopt;
    QPointer<AskpassPresenter> self(this);
    const quint64 ticket = m_nextTicket++;
    ++m_pending;
    while (self && !m_closing && m_nowServing != ticket) {
        auto turn = qCoro(this, &AskpassPresenter::questionClosed);
        co_await turn;
    }
    if (!self)
        co_return std::nullopt;
    if (m_closing) {
        --m_pending;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<AskpassAnswer>> showing = show(std::move(question));
    std::optional<AskpassAnswer> answer = co_await showing;
    if (self) {
        --self->m_pending;
        ++self->m_nowServing;
        Q_EMIT self->questionClosed();
    }
    co_return answer;
}

QCoro::Task<std::optional<AskpassAnswer>> AskpassPresenter::show(AskpassQuestion question)
{
    if (!m_makeDialog)
        co_return std::nullopt;
    QWidget* target = WindowSheets::targetWindow(m_hostWindow);
    // A window that already shows a sheet (the session editor, another dialog)
    // cannot take a second one: the question goes over whatever is in front,
    // application-modally, so the window manager keeps it above that and the
    // keyboard comes to it, not to the window it blocks.
    QWidget* front = WindowSheets::frontWindow(target);
    const bool asSheet = target && front == target;
    QPointer<AskpassQuestionDialog> dialog = m_makeDialog(question, front);
    m_shownDialog = dialog.data();
    dialog->setWindowModality(asSheet ? Qt::WindowModal : Qt::ApplicationModal);
    Alerts::claimKeyboard(dialog);
    auto answer = std::make_shared<std::optional<AskpassAnswer>>();
    auto ended = std::make_shared<bool>(false);
    // The wait ends when the dialog closes, or when it is destroyed unanswered
    // with the window it sits on.
    connect(dialog, &QDialog::finished, this, [this, dialog, answer, ended](int) {
        if (*ended)
            return;
        *answer = dialog->answer();
        *ended = true;
        dialog->deleteLater();
        Q_EMIT dialogEnded();
    });
    connect(dialog, &QObject::destroyed, this, [this, ended] {
        if (*ended)
            return;
        *ended = true;
        Q_EMIT dialogEnded();
    });
    // The window comes to the front with what it shows; the keyboard goes to the
    // question alone (activating the window would hand it to a sheet it blocks).
    if (target)
        target->raise();
    // open() would force window modality; show() keeps the one chosen above.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    Q_EMIT dialogShown(dialog);
    QPointer<AskpassPresenter> self(this);
    while (self && !*ended) {
        auto dialogGone = qCoro(this, &AskpassPresenter::dialogEnded);
        co_await dialogGone;
    }
    co_return *answer;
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
