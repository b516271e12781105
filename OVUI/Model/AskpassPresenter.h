#pragma once

#include "OVSSH/AskpassBroker.h"

#include <QCoroTask>
#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// A question on screen: a dialog that knows the answer it was closed with (none
// when declined or still open).
class AskpassQuestionDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    virtual std::optional<AskpassAnswer> answer() const = 0;
};

// Shows ssh's questions to the user, one at a time, on the main thread. No answer
// means the user cancelled or denied. The queue is the presenter's; the dialog a
// question gets comes from the maker the window installs. Without a maker (no
// window) every question is answered as cancelled, so ssh never waits.
class AskpassPresenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Closes the dialog on screen and answers every question still in line as
    // cancelled before the presenter is gone.
    ~AskpassPresenter() override;

    // Suspends until this question's dialog has been closed, which happens only
    // after every question asked before it has been closed: questions from several
    // tabs never show two dialogs at once. No time-out; a waiting caller that goes
    // away neither cancels nor closes the dialog.
    virtual QCoro::Task<std::optional<AskpassAnswer>> present(AskpassQuestion question);

    // The window questions attach to as sheets; the active window when unset.
    void setHostWindow(QWidget* window) { m_hostWindow = window; }

    // Makes the dialog for a question on `parent` (none: application-modal).
    using DialogMaker = std::function<AskpassQuestionDialog*(const AskpassQuestion& question, QWidget* parent)>;
    void setDialogMaker(DialogMaker maker) { m_makeDialog = std::move(maker); }

    // The broker asks from its worker threads and blocks until the answer is in.
    // This hands each question to the presenter on the main thread and waits for
    // its answer; a presenter that is gone, or an application that is shutting
    // down, answers none.
    static AskpassBroker::Presenter blockingBridge(QPointer<AskpassPresenter> presenter);

Q_SIGNALS:
    // A question's dialog has just been opened.
    void dialogShown(QDialog* dialog);
    // A question's dialog has been closed; the next question in line may show.
    void questionClosed();
    // Some question's dialog is gone.
    void dialogEnded();

private:
    QCoro::Task<std::optional<AskpassAnswer>> show(AskpassQuestion question);

    QPointer<QWidget> m_hostWindow;
    DialogMaker m_makeDialog;
    QPointer<QDialog> m_shownDialog;
    int m_pending = 0;         // questions whose present() has not returned yet
    bool m_closing = false;    // set while the presenter is being destroyed
    quint64 m_nextTicket = 0;  // handed to each question in arrival order
    quint64 m_nowServing = 0;  // the ticket whose dialog may show now
};
