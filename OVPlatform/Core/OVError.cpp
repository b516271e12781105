#include "OVPlatform/Core/OVError.h"

#include <cstring>

namespace {

// UTF-8 of a text, cut at a character boundary to at most `limit` bytes.
QByteArray boundedUtf8(const QString& text, qsizetype limit)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= limit)
        return utf8;
    qsizetype end = limit;
    // Back off continuation bytes (10xxxxxx) so no character is cut in half.
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    utf8.truncate(end);
    return utf8;
}

}  // namespace

OVError::OVError(QString description)
    : m_description(std::move(description)), m_utf8(boundedUtf8(m_description, whatLimit))
{
}

OVError::OVError(SharedWording wording)
    : m_wording(std::move(wording)), m_utf8(m_wording ? boundedUtf8((*m_wording)(), whatLimit) : QByteArray())
{
}

QString OVError::description() const
{
    return m_wording ? (*m_wording)() : m_description;
}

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
