#pragma once

#include <functional>

// The screenshot program's event loop: runs it until the condition holds (false
// when the deadline passes first), or for a moment while an animation or a layout
// settles before a picture is taken. Objects whose deleteLater() falls due meanwhile
// are deleted.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);
void settle(int ms = 250);
