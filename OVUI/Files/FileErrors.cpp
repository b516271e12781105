/*
 * Classifies a stored exception by rethrowing it inside a try and catching it by type.
 */
#include "OVUI/Files/FileErrors.h"

#include "OVPlatform/Core/Cancellation.h"

QString describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OVError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        // Anything not derived from std::exception shows as "?".
        return QStringLiteral("?");
    }
}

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
