// Which character set a file that is not UTF-8 is read in, over real prose of the
// languages that were written in 8-bit sets.

#include "OVEditor/TextFileCodec.h"
#include "tests/OVEditor/LegacyProse.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

bool isLatin1Family(const QByteArray& encoding)
{
    return encoding == "ISO-8859-1" || encoding == "windows-1252";
}

QByteArray encoded(const QString& text, const QByteArray& encoding)
{
    QStringEncoder encoder(encoding.constData());
    const QByteArray bytes = encoder.encode(text);
    EXPECT_FALSE(encoder.hasError()) << encoding.constData();
    return bytes;
}

std::string describe(const LegacyProse& prose, const QByteArray& encoding, const DecodedTextFile& decoded)
{
    return std::string(prose.language) + " in " + encoding.constData() + ", read as " + decoded.encoding.constData()
           + ": " + decoded.text.left(80).toStdString();
}

// A byte the chosen set leaves undefined comes back as a control character (ICU
// maps windows-1252's five holes, 0x81, 0x8D, 0x8F, 0x90 and 0x9D, to U+0081 and
// the like). None of the prose holds one, and each has a set that defines every
// byte, so such a set never wins.
bool definesEveryByte(const DecodedTextFile& decoded)
{
    return std::none_of(decoded.text.begin(), decoded.text.end(),
                        [](QChar c) { return c.unicode() >= 0x80 && c.unicode() < 0xA0; });
}

// Whatever set a text is read in, it is written back byte for byte.
void expectSameBytesBack(const DecodedTextFile& decoded, const QByteArray& bytes)
{
    EXPECT_EQ(TextFileCodec::encode(decoded.text, decoded.encoding, false), bytes) << decoded.encoding.constData();
}

}  // namespace

// A paragraph or two reads as written, in its own set or in one that gives the
// same letters (Hungarian has none of the letters where ISO-8859-2 and
// windows-1250 differ, Greek none where ISO-8859-7 and windows-1253 do).
TEST(TextFileDetectionTest, ProseReadsInItsOwnCharacterSet)
{
    for (const LegacyProse& prose : legacyProse()) {
        for (const QByteArray& encoding : prose.encodings) {
            const QByteArray bytes = encoded(prose.text, encoding);
            const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(bytes);
            ASSERT_TRUE(decoded);
            SCOPED_TRACE(describe(prose, encoding, *decoded));
            EXPECT_TRUE(definesEveryByte(*decoded));
            EXPECT_EQ(decoded->text.toStdString(), prose.text.toStdString());
            expectSameBytesBack(*decoded, bytes);
        }
    }
}

// Latin-1 stays the reading of Western text however short: a few accented letters
// tell the detector nothing ("café naïve", 10 bytes, rates as Czech or Turkish).
TEST(TextFileDetectionTest, WesternTextOfEveryLengthStaysLatin1)
{
    for (const auto* table : {&legacyProse(), &legacySentences(), &legacyShortTexts()}) {
        for (const LegacyProse& prose : *table) {
            if (!isLatin1Family(prose.encodings.front()))
                continue;
            for (const QByteArray& encoding : prose.encodings) {
                const QByteArray bytes = encoded(prose.text, encoding);
                const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(bytes);
                ASSERT_TRUE(decoded);
                SCOPED_TRACE(describe(prose, encoding, *decoded));
                EXPECT_TRUE(isLatin1Family(decoded->encoding));
                EXPECT_EQ(decoded->text.toStdString(), prose.text.toStdString());
            }
        }
    }
}

// A sentence or a few words of another set carry little to go by. They read as
// written where the Latin-1 reading breaks words apart ("slu¾ba", "u¿ytkownika",
// "fiºier") or where the letters are of another alphabet the detector is sure of;
// the rest fall back to Latin-1, never to a set of another kind. (Without any of
// windows-1250's letters at 0x80 to 0x9F, which a paragraph always has, the
// detector names ISO-8859-2, which reads the Polish "ą" as "š".)
TEST(TextFileDetectionTest, ShortTextsOfOtherSetsReadAsWrittenOrAsLatin1)
{
    const std::set<std::pair<std::string, QByteArray>> readAsWritten = {
        {"sentence Czech", "ISO-8859-2"},
        {"sentence Slovak", "ISO-8859-2"},
        {"sentence Polish", "ISO-8859-2"},
        {"sentence Hungarian", "ISO-8859-2"},
        {"sentence Hungarian", "windows-1250"},
        {"sentence Romanian", "ISO-8859-2"},
        {"sentence Romanian", "windows-1250"},
        {"sentence Russian", "windows-1251"},
        {"sentence Russian", "KOI8-R"},
        {"sentence Ukrainian", "windows-1251"},
        {"sentence Bulgarian", "windows-1251"},
        {"sentence Bulgarian", "KOI8-R"},
        {"sentence Greek", "ISO-8859-7"},
        {"sentence Greek", "windows-1253"},
        {"sentence Turkish", "ISO-8859-9"},
        {"sentence Turkish", "windows-1254"},
        {"words Czech", "ISO-8859-2"},
        {"words Slovak", "ISO-8859-2"},
        {"words Slovak", "windows-1250"},
        {"words Polish", "ISO-8859-2"},
        {"words Polish", "windows-1250"},
        {"words Russian", "windows-1251"},
        {"words Russian", "KOI8-R"},
        {"words Ukrainian", "windows-1251"},
        {"words Bulgarian", "windows-1251"},
        {"words Bulgarian", "KOI8-R"},
    };
    for (const auto& [kind, table] : {std::pair{"sentence", &legacySentences()}, {"words", &legacyShortTexts()}}) {
        for (const LegacyProse& prose : *table) {
            if (isLatin1Family(prose.encodings.front()))
                continue;
            for (const QByteArray& encoding : prose.encodings) {
                const QByteArray bytes = encoded(prose.text, encoding);
                const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(bytes);
                ASSERT_TRUE(decoded);
                SCOPED_TRACE(std::string(kind) + ": " + describe(prose, encoding, *decoded));
                EXPECT_TRUE(definesEveryByte(*decoded));
                if (readAsWritten.count({std::string(kind) + " " + prose.language, encoding}))
                    EXPECT_EQ(decoded->text.toStdString(), prose.text.toStdString());
                else
                    EXPECT_TRUE(decoded->text == prose.text || isLatin1Family(decoded->encoding)
                                || (encoding == "windows-1250" && decoded->encoding == "ISO-8859-2"));
                expectSameBytesBack(*decoded, bytes);
            }
        }
    }
}
