#include "OVEditor/TextFileCodec.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>

namespace {

const QByteArray kUTF8 = QByteArrayLiteral("UTF-8");
const QByteArray kLatin1 = QByteArrayLiteral("ISO-8859-1");
constexpr char kBOM[] = "\xEF\xBB\xBF";

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

// A converter that stops at the first byte or character it cannot map.
Converter strictConverter(const QByteArray& name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.constData(), &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

std::optional<QString> decodeWith(QByteArrayView bytes, const QByteArray& name)
{
    Converter converter = strictConverter(name);
    if (!converter)
        return std::nullopt;
    // A single-byte set needs one unit per byte, a multi-byte one fewer.
    QString text(bytes.size() + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
                                         bytes.data(), int32_t(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    text.truncate(length);
    return text;
}

std::optional<QByteArray> encodeWith(QStringView text, const QByteArray& name)
{
    Converter converter = strictConverter(name);
    if (!converter)
        return std::nullopt;
    QByteArray bytes(qsizetype(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(converter.get()))),
                     Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucnv_fromUChars(converter.get(), bytes.data(), int32_t(bytes.size()),
                                           reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    bytes.truncate(length);
    return bytes;
}

std::optional<QString> decodeUTF8(QByteArrayView bytes)
{
    // The BOM is handled by the caller; one that follows it is text.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Qt's decoder is lenient in corners (encoded surrogates); only a text that
    // gives back the same bytes is UTF-8 here.
    if (text.toUtf8() != bytes)
        return std::nullopt;
    return text;
}

// ISO Latin-1, and windows-1252 which differs from it only where Latin-1 has
// control characters: the reading of text that is not UTF-8 unless the detector
// clearly knows better.
bool isLatin1Family(const QByteArray& name)
{
    return name == kLatin1 || name == "windows-1252";
}

qsizetype bytesOutsideASCII(QByteArrayView bytes)
{
    return std::count_if(bytes.begin(), bytes.end(), [](char c) { return (uchar(c) & 0x80) != 0; });
}

// Which other alphabet a few letters outside ASCII come from is a matter of
// chance to the detector ("café naïve" reads as Czech or Turkish), so another
// character set must be clearly the better reading: the detector has enough
// letters to go by, is not merely guessing (a few Cyrillic words in a short
// configuration file give it 36 of 100), and is twice as sure of it as of any
// Latin-1 reading.
constexpr int32_t clearConfidence = 30;
constexpr qsizetype clearLetters = 8;

// The detector's candidates, best first, that read the bytes and give them back;
// Latin-1 unless another one is clear.
std::optional<DecodedTextFile> decodeLegacy(QByteArrayView bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    // The detector's statistics settle long before a megabyte; the round trip
    // below checks the whole file.
    const QByteArrayView sample = bytes.first(std::min<qsizetype>(bytes.size(), 1 << 20));
    if (U_SUCCESS(status) && bytesOutsideASCII(sample) >= clearLetters) {
        ucsdet_setText(detector.get(), sample.data(), int32_t(sample.size()), &status);
        int32_t count = 0;
        const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
        int32_t latin1Confidence = 0;
        for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
            UErrorCode nameStatus = U_ZERO_ERROR;
            const QByteArray name(ucsdet_getName(matches[i], &nameStatus));
            if (U_SUCCESS(nameStatus) && isLatin1Family(name))
                latin1Confidence = std::max(latin1Confidence, ucsdet_getConfidence(matches[i], &nameStatus));
        }
        for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
            UErrorCode nameStatus = U_ZERO_ERROR;
            const QByteArray name(ucsdet_getName(matches[i], &nameStatus));
            const int32_t confidence = ucsdet_getConfidence(matches[i], &nameStatus);
            if (U_FAILURE(nameStatus) || name.startsWith("UTF-"))
                continue;
            if (!isLatin1Family(name) && (confidence < clearConfidence || confidence < 2 * latin1Confidence))
                continue;
            const std::optional<QString> text = decodeWith(bytes, name);
            if (!text)
                continue;
            const std::optional<QByteArray> back = encodeWith(*text, name);
            if (back && *back == bytes)
                return DecodedTextFile{*text, name, false};
        }
    }
    return DecodedTextFile{QString::fromLatin1(bytes.data(), bytes.size()), kLatin1, false};
}

}  // namespace

namespace TextFileCodec {

bool looksBinary(QByteArrayView bytes)
{
    return bytes.first(std::min(bytes.size(), binaryProbeLength)).contains('\0');
}

std::optional<DecodedTextFile> decode(QByteArrayView bytes)
{
    if (looksBinary(bytes))
        return std::nullopt;
    const bool bom = bytes.startsWith(QByteArrayView(kBOM, 3));
    if (std::optional<QString> text = decodeUTF8(bom ? bytes.sliced(3) : bytes))
        return DecodedTextFile{std::move(*text), kUTF8, bom};
    return decodeLegacy(bytes);
}

std::optional<QByteArray> encode(QStringView text, const QByteArray& encoding, bool byteOrderMark)
{
    if (encoding == kUTF8) {
        QByteArray bytes = byteOrderMark ? QByteArray(kBOM, 3) : QByteArray();
        // Lone surrogates have no UTF-8 form; Qt would write U+FFFD silently.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.isSurrogate())
                return std::nullopt;
        }
        bytes.append(text.toUtf8());
        return bytes;
    }
    if (encoding == kLatin1) {
        QByteArray bytes(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c > 0xFF)
                return std::nullopt;
            bytes[i] = char(c);
        }
        return bytes;
    }
    return encodeWith(text, encoding);
}

}  // namespace TextFileCodec
