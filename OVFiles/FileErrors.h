#pragma once

#include "OVPlatform/Core/OVError.h"

#include <exception>

bool isCancellation(const std::exception_ptr& error);
