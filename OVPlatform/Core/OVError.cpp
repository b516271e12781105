#include "OVPlatform/Core/OVError.h"

OVError::OVError(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
