#pragma once

#include "OVPlatform/Core/OVError.h"

#include <exception>

bool isCancellation(const std::exception_ptr& error);
// Whether a transfer stopped with a whole copy of a file's original kept on the server.
bool isKeptCopyError(const std::exception_ptr& error);
