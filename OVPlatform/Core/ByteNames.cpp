#include "OVPlatform/Core/ByteNames.h"

#include <cstdint>

namespace ByteNames {

namespace {

constexpr char16_t escapeBase = 0xDC00;  // + the byte, for bytes 0x80 to 0xFF
constexpr char16_t replacement = 0xFFFD;

bool isEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

// Whether a well-formed pair of surrogates starts at `i`.
bool isPairAt(QStringView text, qsizetype i)
{
    return i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate();
}

// Characters that change how the text around them is laid out or read, though
// they show nothing themselves.
bool isLayoutControl(char16_t c)
{
    return (c >= 0x80 && c <= 0x9F)         // C1 controls (NEL among them)
           || c == 0x061C                   // ARABIC LETTER MARK
           || c == 0x200E || c == 0x200F    // LRM, RLM
           || (c >= 0x202A && c <= 0x202E)  // LRE, RLE, PDF, LRO, RLO
           || (c >= 0x2066 && c <= 0x2069)  // LRI, RLI, FSI, PDI
           || c == 0x2028 || c == 0x2029;   // line and paragraph separators
}

void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

void appendHex(QString& out, const char* prefix, unsigned value, int digits)
{
    out.append(QLatin1String(prefix));
    out.append(QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0')));
}

// The length of the well-formed UTF-8 sequence at `p` (at most `left` bytes) and
// its code point, or 0 when the bytes there are not one.
int sequenceAt(const uint8_t* p, qsizetype left, char32_t& code)
{
    const uint8_t lead = p[0];
    int length = 0;
    uint8_t low = 0x80;   // the range of the second byte, which excludes overlong
    uint8_t high = 0xBF;  // forms, surrogates and code points above U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        const uint8_t next = p[k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

QString decode(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const qsizetype count = bytes.size();
    QString out;
    out.reserve(count);
    qsizetype i = 0;
    while (i < count) {
        if (p[i] < 0x80) {
            out.append(QChar(char16_t(p[i])));
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = sequenceAt(p + i, count - i, code);
        if (length == 0) {
            // One byte at a time: the next byte may start a good sequence.
            out.append(QChar(char16_t(escapeBase + p[i])));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(code)));
            out.append(QChar(QChar::lowSurrogate(code)));
        } else {
            out.append(QChar(char16_t(code)));
        }
        i += length;
    }
    return out;
}

QByteArray encode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isPairAt(text, i)) {
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else if (isEscapedByte(c)) {
            out.append(char(c - escapeBase));
        } else if (QChar::isSurrogate(c)) {
            appendUtf8(out, replacement);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

QString display(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (isPairAt(text, i)) {
            out.append(text[i]);
            out.append(text[i + 1]);
            ++i;
        } else if (c == u'\n') {
            out.append(QLatin1String("\\n"));
        } else if (c == u'\t') {
            out.append(QLatin1String("\\t"));
        } else if (c == u'\r') {
            out.append(QLatin1String("\\r"));
        } else if (c < 0x20 || c == 0x7F) {
            appendHex(out, "\\x", c, 2);
        } else if (isEscapedByte(c)) {
            appendHex(out, "\\x", c - escapeBase, 2);
        } else if (QChar::isSurrogate(c) || isLayoutControl(c)) {
            appendHex(out, "\\u", c, 4);
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

QString localName(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isPairAt(text, i)) {
            out.append(text[i]);
            out.append(text[i + 1]);
            ++i;
        } else if (text[i].isSurrogate()) {
            out.append(QChar(replacement));
        } else {
            out.append(text[i]);
        }
    }
    return out;
}

QString typedOver(QStringView typed, const QString& real)
{
    const QString shown = display(real);
    if (shown == real || !typed.startsWith(shown))
        return typed.toString();
    // Only whole components: "/srv/a\x01b" does not continue "/srv/a\x01".
    const QStringView rest = typed.sliced(shown.size());
    if (rest.isEmpty() || rest.startsWith(QLatin1Char('/')) || shown.endsWith(QLatin1Char('/')))
        return real + rest.toString();
    return typed.toString();
}

}  // namespace ByteNames
