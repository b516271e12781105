#pragma once

#include "OVModels/SessionLibrary.h"

#include <QUuid>

// A small library that shows what the sidebar and the empty state can hold:
// nested folders, favourites, sessions with colours and icons, recent ones.
struct ScreenshotLibrary {
    SessionLibrary library;
    QUuid refusedSessionID;     // 127.0.0.1 on a port nobody listens on
    QUuid connectingSessionID;  // a proxy that never answers: stays connecting
    QUuid failedSessionID;      // extra options that cannot be split into words
    QUuid editedSessionID;      // the one the session editor opens

    static ScreenshotLibrary make();
    // A session to the harness's sshd, under its own ssh configuration and known hosts.
    static Session harnessSession(const QString& name, const AuthMethod& auth);
};
