#include "OVPlatform/Core/OVError.h"

#include <cstring>

OVError::OVError(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

QString describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OVError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString systemErrorText(int errorNumber)
{
    // strerrordesc_np gives the untranslated text without touching shared state.
    if (const char* text = strerrordesc_np(errorNumber))
        return QString::fromUtf8(text);
    return QStringLiteral("Error %1").arg(errorNumber);
}
