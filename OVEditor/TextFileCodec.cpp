#include "OVEditor/TextFileCodec.h"

#include <QStringDecoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QByteArray kUTF8 = QByteArrayLiteral("UTF-8");
const QByteArray kLatin1 = QByteArrayLiteral("ISO-8859-1");
const QByteArray kWindows1252 = QByteArrayLiteral("windows-1252");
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
// control characters: the reading of text that is not UTF-8 unless another set
// is clearly the better one.
bool isLatin1Family(const QByteArray& name)
{
    return name == kLatin1 || name == kWindows1252;
}

qsizetype bytesOutsideASCII(QByteArrayView bytes)
{
    return std::count_if(bytes.begin(), bytes.end(), [](char c) { return (uchar(c) & 0x80) != 0; });
}

// Signs that a reading is wrong: a control character (bytes 0x80 to 0x9F are
// never text in Latin-1), or a symbol, a fraction or a mark that no word holds
// standing between two letters, where the file has a letter: Czech "každém" read
// as Latin-1 is "ka¾dém", Polish "użytkownik" is "u¿ytkownik", Romanian "fişier"
// is "fiºier". Apostrophes, dashes and the Catalan middle dot stand between
// letters in real words, so they do not count.
qsizetype brokenLetters(QStringView text)
{
    qsizetype broken = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80)
            continue;
        if (c.category() == QChar::Other_Control) {
            ++broken;
            continue;
        }
        bool symbol = false;
        switch (c.category()) {
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
        case QChar::Number_Other:
            symbol = true;
            break;
        default:
            // Marks that open or close words, or follow a number, and never stand
            // inside one: guillemets, inverted question and exclamation marks,
            // ordinal indicators, the pilcrow.
            symbol = QStringView(u"\u00AB\u00BB\u00BF\u00A1\u00AA\u00BA\u00B6").contains(c);
        }
        if (symbol && i > 0 && i + 1 < text.size() && text[i - 1].isLetter() && text[i + 1].isLetter())
            ++broken;
    }
    return broken;
}

// Bytes the set leaves undefined: ICU reads each as the C1 control of the same
// number (windows-1252 has no 0x81, 0x8D, 0x8F, 0x90 or 0x9D; Latin-1 has only
// controls from 0x80 to 0x9F), which gives the byte back but shows no text.
qsizetype undefinedBytes(QStringView text)
{
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80 && c.unicode() < 0xA0; });
}

bool isSingleByte(const QByteArray& name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.constData(), &status));
    return U_SUCCESS(status) && ucnv_getMaxCharSize(converter.get()) == 1;
}

// One way of reading the bytes, and how the detector rates it.
struct Reading {
    QByteArray encoding;
    QString text;
    int32_t confidence = 0;
    qsizetype broken = 0;
    qsizetype undefined = 0;
};

// The set that reads the bytes and gives back the very same ones.
std::optional<Reading> readAs(QByteArrayView bytes, QByteArrayView sample, const QByteArray& name, int32_t confidence)
{
    std::optional<QString> text = decodeWith(bytes, name);
    if (!text)
        return std::nullopt;
    const std::optional<QByteArray> back = encodeWith(*text, name);
    if (!back || *back != bytes)
        return std::nullopt;
    const qsizetype broken = brokenLetters(QStringView(*text).first(std::min(text->size(), sample.size())));
    const qsizetype undefined = undefinedBytes(*text);
    return Reading{name, std::move(*text), confidence, broken, undefined};
}

// Latin-1, or windows-1252 when the bytes hold its typographic marks (quotes,
// dashes, the euro sign), which Latin-1 would show as control characters.
Reading latin1Reading(QByteArrayView bytes, QByteArrayView sample)
{
    const bool marks = std::any_of(bytes.begin(), bytes.end(),
                                   [](char c) { return uchar(c) >= 0x80 && uchar(c) < 0xA0; });
    if (marks) {
        if (std::optional<Reading> windows = readAs(bytes, sample, kWindows1252, 0))
            return std::move(*windows);
    }
    QString text = QString::fromLatin1(bytes.data(), bytes.size());
    const qsizetype broken = brokenLetters(QStringView(text).first(std::min(text.size(), sample.size())));
    const qsizetype undefined = undefinedBytes(text);
    return Reading{kLatin1, std::move(text), 0, broken, undefined};
}

// How sure the detector must be, and of how many letters outside ASCII, before
// its rating alone outweighs Latin-1: which alphabet a few accented letters come
// from is a matter of chance to it ("café naïve" rates as Czech or Turkish), and
// a few Cyrillic words in a short configuration file give it 36 of 100.
constexpr int32_t clearConfidence = 30;
constexpr qsizetype clearLetters = 8;
// Where Latin-1 breaks words apart, how sure the detector must at least be of
// a set that keeps them whole.
constexpr int32_t wholeWordsConfidence = 20;

// A reading that leaves bytes of the file undefined gives way to the best rated
// single-byte set that defines every one and breaks no more words: a Czech
// "ťuk" in windows-1250 (0x9D) is no text in windows-1252, however the detector
// rates the two. Sets of several bytes are left out, or bytes that no set of
// the detector's list defines would turn into Chinese.
Reading definingEveryByte(Reading chosen, std::optional<Reading> latin1,
                          const std::vector<std::pair<QByteArray, int32_t>>& candidates, QByteArrayView bytes,
                          QByteArrayView sample)
{
    if (chosen.undefined == 0)
        return chosen;
    for (const auto& [name, confidence] : candidates) {
        if (name == chosen.encoding || !isSingleByte(name))
            continue;
        std::optional<Reading> other = readAs(bytes, sample, name, confidence);
        if (other && other->undefined == 0 && other->broken <= chosen.broken)
            return std::move(*other);
    }
    if (latin1 && latin1->undefined == 0 && latin1->broken <= chosen.broken)
        return std::move(*latin1);
    return chosen;
}

// Text that is not UTF-8. Latin-1 is the reading unless another set that gives
// back the same bytes is better: rated above every Latin-1 reading by a detector
// that has enough letters to go by, and breaking no more words; or, where
// Latin-1 breaks words apart, keeping every word whole while the detector rates
// it as likely. Either way a set that defines every byte wins over one that
// leaves some undefined.
DecodedTextFile decodeLegacy(QByteArrayView bytes)
{
    // The detector's statistics settle long before a megabyte; the round trip
    // checks the whole file.
    const QByteArrayView sample = bytes.first(std::min<qsizetype>(bytes.size(), 1 << 20));
    Reading latin1 = latin1Reading(bytes, sample);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_SUCCESS(status))
        ucsdet_setText(detector.get(), sample.data(), int32_t(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = U_SUCCESS(status) ? ucsdet_detectAll(detector.get(), &count, &status) : nullptr;
    if (U_FAILURE(status))
        count = 0;
    std::vector<std::pair<QByteArray, int32_t>> candidates;
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode nameStatus = U_ZERO_ERROR;
        const QByteArray name(ucsdet_getName(matches[i], &nameStatus));
        const int32_t confidence = ucsdet_getConfidence(matches[i], &nameStatus);
        if (U_FAILURE(nameStatus) || name.startsWith("UTF-"))
            continue;
        if (isLatin1Family(name))
            latin1.confidence = std::max(latin1.confidence, confidence);
        else
            candidates.emplace_back(name, confidence);
    }
    const bool enoughLetters = bytesOutsideASCII(sample) >= clearLetters;
    // Best rated first.
    for (const auto& [name, confidence] : candidates) {
        const bool preferred = enoughLetters && confidence >= clearConfidence && confidence > latin1.confidence;
        const bool mayKeepWords = latin1.broken > 0 && confidence >= wholeWordsConfidence;
        if (!preferred && !mayKeepWords)
            continue;
        std::optional<Reading> other = readAs(bytes, sample, name, confidence);
        if (!other)
            continue;
        if ((preferred && other->broken <= latin1.broken) || (mayKeepWords && other->broken == 0)) {
            Reading chosen = definingEveryByte(std::move(*other), std::move(latin1), candidates, bytes, sample);
            return DecodedTextFile{std::move(chosen.text), chosen.encoding, false};
        }
    }
    Reading chosen = definingEveryByte(std::move(latin1), std::nullopt, candidates, bytes, sample);
    return DecodedTextFile{std::move(chosen.text), chosen.encoding, false};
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
