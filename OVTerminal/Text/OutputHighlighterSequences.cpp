#include "OVTerminal/Text/OutputHighlighter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

// The escape sequences the highlighter follows: colours, inverse video and the
// alternate screen.

namespace {

// Calls f with each field between separators, empty ones included.
template <typename F>
void forEachField(QByteArrayView text, char separator, F&& f)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype next = text.indexOf(separator, start);
        if (next < 0) {
            f(text.sliced(start));
            return;
        }
        f(text.sliced(start, next - start));
        start = next + 1;
    }
}

// A decimal number made of digits only; huge values saturate (they are never
// a code or mode we act on).
std::optional<int> decimal(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value > 100000 ? value : value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

void OutputHighlighter::keepCSIBytes(const char* from, const char* to)
{
    const qsizetype n = std::min<qsizetype>(kMaxCSIBytes - m_csiLength, to - from);
    if (n <= 0)
        return;
    std::memcpy(m_csiBytes.data() + m_csiLength, from, size_t(n));
    m_csiLength += n;
}

void OutputHighlighter::handleCSI(QByteArrayView params, char final)
{
    const bool isPrivate = !params.isEmpty() && params.front() == '?';
    if (final == 'm') {
        if (!isPrivate)
            handleSGR(params);
        return;
    }
    // Cursor movement and screen edits break the text of the line.
    if (final != 'K')
        clearContext();
    if (!isPrivate || (final != 'h' && final != 'l'))
        return;
    bool alternate = false;
    forEachField(params.sliced(1), ';', [&](QByteArrayView field) {
        if (const auto mode = decimal(field); mode && (*mode == 47 || *mode == 1047 || *mode == 1049))
            alternate = true;
    });
    if (alternate)
        m_alternateScreen = final == 'h';
}

// Colours and inverse video, from the parameters of ESC [ ... m. Each ";"-separated
// parameter counts by its first non-empty ":"-separated part, read as a decimal number
// (0 when it is not one; huge values saturate). One pass over the bytes: programs that
// colour their output send one of these every few words.
void OutputHighlighter::handleSGR(QByteArrayView params)
{
    if (params.isEmpty()) {
        m_foregroundIsDefault = true;
        m_backgroundIsDefault = true;
        m_inverse = false;
        return;
    }
    // Most programs send one or two digits at a time ("0", "32", "39").
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (params.size() <= 2 && isDigit(params[0]) && (params.size() == 1 || isDigit(params[1]))) {
        const int code = params.size() == 1 ? params[0] - '0' : (params[0] - '0') * 10 + (params[1] - '0');
        applySGR(&code, 1, false);
        return;
    }
    // At most 64 parameter bytes, so at most 65 codes.
    std::array<int, kMaxCSIBytes + 1> codes;
    qsizetype count = 0;
    bool hasColon = false;
    int fieldCode = -1;  // the parameter's code once its first non-empty part is read
    int value = 0;
    bool partEmpty = true;
    bool partIsNumber = true;
    const char* p = params.data();
    const char* const end = p + params.size();
    for (;; ++p) {
        const char c = p < end ? *p : ';';
        if (c >= '0' && c <= '9') {
            partEmpty = false;
            value = value > 100000 ? value : value * 10 + (c - '0');
            continue;
        }
        if (c != ';' && c != ':') {
            partEmpty = false;
            partIsNumber = false;
            continue;
        }
        if (fieldCode < 0 && !partEmpty)
            fieldCode = partIsNumber ? value : 0;
        value = 0;
        partEmpty = true;
        partIsNumber = true;
        if (c == ':') {
            hasColon = true;
            continue;
        }
        codes[size_t(count++)] = fieldCode < 0 ? 0 : fieldCode;
        fieldCode = -1;
        if (p >= end)
            break;
    }
    applySGR(codes.data(), count, hasColon);
}

// `hasColon`: the codes came with ":" separators, and then 38 and 48 carry their
// colour in the same parameter.
void OutputHighlighter::applySGR(const int* codes, qsizetype count, bool hasColon)
{
    for (qsizetype i = 0; i < count; ++i) {
        const int code = codes[i];
        if (code == 0) {
            m_foregroundIsDefault = true;
            m_backgroundIsDefault = true;
            m_inverse = false;
        } else if (code == 7) {
            m_inverse = true;
        } else if (code == 27) {
            m_inverse = false;
        } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
            m_foregroundIsDefault = false;
        } else if (code == 39) {
            m_foregroundIsDefault = true;
        } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
            m_backgroundIsDefault = false;
        } else if (code == 49) {
            m_backgroundIsDefault = true;
        } else if (code == 38 || code == 48) {
            if (code == 38)
                m_foregroundIsDefault = false;
            else
                m_backgroundIsDefault = false;
            // 38;5;n and 38;2;r;g;b: the colour's own numbers are not SGR codes.
            if (i + 1 < count && !hasColon) {
                if (codes[i + 1] == 5)
                    i += 2;
                else if (codes[i + 1] == 2)
                    i += 4;
            }
        }
    }
}
