#pragma once

#include <QString>

#include <optional>

// One question from ssh, as orv-askpass forwards it.
struct AskpassRequest {
    QString token;
    QString prompt;
    std::optional<QString> hint;  // SSH_ASKPASS_PROMPT when ssh set it

    bool operator==(const AskpassRequest&) const = default;
};

// The application's reply; no answer means cancelled or refused.
struct AskpassResponse {
    std::optional<QString> answer;

    bool operator==(const AskpassResponse&) const = default;
};
