#pragma once

#include "AskpassBroker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

// Shows ssh's questions to the user, one at a time, on the main thread. No answer
// means the user cancelled or denied.
class AskpassPresenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AskpassPresenter() override = default;

    virtual QCoro::Task<std::optional<AskpassAnswer>> present(AskpassQuestion question);

    // The broker asks from its worker threads and blocks until the answer is in.
    // This hands each question to the presenter on the main thread and waits for
    // its answer; a presenter that is gone, or an application that is shutting
    // down, answers none.
    static AskpassBroker::Presenter blockingBridge(QPointer<AskpassPresenter> presenter);
};
