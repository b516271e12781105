#pragma once

#include "OVPlatform/Core/OVError.h"

#include <cstdint>

// An X error packet answering one of our requests.
class XProtocolError : public OVError {
public:
    XProtocolError(uint8_t code, uint8_t majorOpcode, uint16_t minorOpcode, uint32_t resource);

    uint8_t code;
    uint8_t majorOpcode;
    uint16_t minorOpcode;
    uint32_t resource;
};

// A failure of the connection itself. The texts are English only: they are shown
// in diagnostics and logs, not in the translated interface.
class XConnectionError : public OVError {
public:
    enum class Kind {
        ConnectFailed,    // the socket could not be opened or the set-up exchange broke
        SetupRefused,     // the server answered the set-up with a refusal
        Closed,           // the connection is (or became) closed
        ReplyLost,        // a reply could not be matched: 65536 newer requests share its number
        OutOfResourceIDs  // the server has no more resource ids for this client
    };

    static XConnectionError connectFailed(const QString& text);
    static XConnectionError setupRefused(const QString& text);
    static XConnectionError closed();
    static XConnectionError replyLost();
    static XConnectionError outOfResourceIDs();

    Kind kind;
    QString text;  // the detail of ConnectFailed and SetupRefused

private:
    XConnectionError(Kind kind, QString text, const QString& description);
};
