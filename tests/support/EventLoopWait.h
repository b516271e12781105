#pragma once

#include <functional>

// Runs the event loop until the condition holds or the deadline passes; the
// deadline is generous because tests share a loaded machine. Objects whose
// deleteLater() falls due meanwhile are deleted (processEvents() alone never does
// at the outermost level).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000);
