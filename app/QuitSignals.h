#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal on the main thread. The handler only
// writes the signal number into a socket pair; everything else happens in the
// event loop, where the model's shutdown can run.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; before the application object exists, so that no
    // signal during start-up ends the process unasked. Safe to call again.
    static void install();

    // Watches for the signals caught since install() (which it calls when
    // needed); one instance per process, on the main thread.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};
