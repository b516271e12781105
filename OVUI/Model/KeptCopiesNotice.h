#pragma once

#include "OVUI/Model/UIRequests.h"

#include <optional>

// What the application says at its start when writes over remote files stopped
// before they ended in an earlier run (it was killed, the machine went down): which
// files may be incomplete, on which server, and where the whole copy of each
// original is. Nothing when there are none. Reads the records SFTPKeptCopies keeps.
std::optional<ErrorMessage> interruptedWritesNotice();
