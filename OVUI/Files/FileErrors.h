#pragma once

#include <QString>

#include <exception>

// The text the user sees for an error caught as a whole: an OVError's own
// description, otherwise what the exception says.
QString describeError(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);
