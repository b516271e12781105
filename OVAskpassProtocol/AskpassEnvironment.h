#pragma once

// The two variables through which the application tells orv-askpass where to
// connect and which launch it speaks for.
namespace AskpassEnvironment {

inline constexpr const char* socketPath = "ORV_ASKPASS_SOCKET";
inline constexpr const char* token = "ORV_ASKPASS_TOKEN";

}  // namespace AskpassEnvironment
