#pragma once

// The MIT-MAGIC-COOKIE-1 cookie of the embedded X server, and the forms the rest
// of the system needs: the Xauthority entry the server reads, the hexadecimal
// text kept between runs, and the script ssh runs in place of xauth so that
// forwarded X connections present the same cookie.

#include "OVPlatform/Core/OVError.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <optional>

// The secure random source failed; no cookie is made from anything weaker.
class X11AuthorityError : public OVError {
public:
    explicit X11AuthorityError(const QString& detail);
};

class X11Authority {
public:
    static constexpr int kCookieSize = 16;

    // Fills the buffer completely with cryptographically secure bytes, or fails
    // with an errno value.
    using RandomSource = std::function<int(void* buffer, size_t count)>;
    static int systemRandom(void* buffer, size_t count);

    // A new cookie from the secure random source. Throws X11AuthorityError when
    // the source fails.
    static X11Authority random(const RandomSource& source = systemRandom);
    // The cookie spelled by exactly 32 hexadecimal digits (either case); nothing
    // for any other text.
    static std::optional<X11Authority> fromHex(QStringView text);

    explicit X11Authority(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    const QByteArray& bytes() const { return m_bytes; }
    // Lower-case, two digits per byte.
    QString hex() const;
    // One entry of the wild family (any address, any display number), so the
    // file can be written before the display number is known.
    QByteArray xauthorityFile() const;
    // The script answering ssh's "xauth list" with this cookie for the display.
    QString xauthShim(int display) const;

    bool operator==(const X11Authority&) const = default;

private:
    QByteArray m_bytes;
};
