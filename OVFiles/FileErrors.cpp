/*
 * Tells why work stopped by rethrowing a captured exception and matching its type: a cancellation,
 * or a write that left a copy of its original.
 */
#include "OVFiles/FileErrors.h"

#include "OVPlatform/Core/Cancellation.h"
#include "OVSFTP/SFTPFileUpdate.h"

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

bool isKeptCopyError(const std::exception_ptr& error)
{
    // A null pointer holds no exception to match.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SFTPKeptCopyError&) {
        return true;
    } catch (...) {
        return false;
    }
}
