#include "OVPlatform/Core/OVError.h"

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
