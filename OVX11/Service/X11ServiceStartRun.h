#pragma once

// One start of the X11 side, shared by every caller of ensureRunning() that comes
// while it runs: they wait for finished() and then read its display or error.

#include <QObject>
#include <QString>

#include <exception>

class X11ServiceStartRun : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QString display;
    std::exception_ptr error;

signals:
    void finished();
};
