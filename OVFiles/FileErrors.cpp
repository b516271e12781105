#include "OVFiles/FileErrors.h"

#include "OVPlatform/Core/Cancellation.h"

bool isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}
