/*
 * Checks that TextFileCodec::decode turns raw file bytes into a DecodedTextFile holding the text,
 * an encoding name and a byte-order-mark flag, and that TextFileCodec::encode, given those same
 * three values, rebuilds the original bytes. decode returns an empty optional for input it treats
 * as binary. encode returns an empty optional when a character has no form in the target encoding.
 * Each test runs bytes through decode and then encode, and compares the result with what it
 * started from.
 */
#include "OVEditor/TextFileCodec.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// Russian prose long enough for the detector.
const QString kRussian = QStringLiteral("# Настройки сервера\n"
                                        "# Здесь хранятся параметры подключения к базе данных и журнала.\n"
                                        "имя = Пример\n"
                                        "описание = Это очень простой файл конфигурации для проверки кодировки.\n"
                                        "# Не изменяйте эти строки без необходимости, иначе служба не запустится.\n");

// Each case is decoded, checked against its expected encoding and BOM flag, then encoded back. The
// last comparison with the input is what proves nothing is lost: the UTF-8 case has a no-break
// space, CRLF and a line separator, and the BOM case has the same three bytes again after x, which
// must come back as text rather than be dropped as a second mark.
TEST(TextFileCodecTest, ReadsAndWritesEveryEncodingByteForByte)
{
    // An empty encoding means the detector's choice is not checked; only the BOM flag and the
    // byte-for-byte round trip are.
    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray encoding;
        bool bom;
    } cases[] = {
        {"utf-8", QStringLiteral("a\u00A0b\r\n\u2028ж\n").toUtf8(), "UTF-8", false},
        {"utf-8 with bom", QByteArray("\xEF\xBB\xBFx\xEF\xBB\xBF"), "UTF-8", true},
        {"cp1251", QStringEncoder("windows-1251").encode(kRussian), "windows-1251", false},
        {"koi8-r", QStringEncoder("KOI8-R").encode(kRussian), "KOI8-R", false},
        {"latin-1 fallback", QByteArray("caf\xE9\x81\x8D"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An encoder that produced nothing would let the round trip pass without testing anything.
        ASSERT_FALSE(c.bytes.isEmpty());
        const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(c.bytes);
        ASSERT_TRUE(decoded);
        if (!c.encoding.isEmpty()) {
            EXPECT_EQ(decoded->encoding, c.encoding);
        }
        EXPECT_EQ(decoded->byteOrderMark, c.bom);
        // Only the two Cyrillic cases compare the decoded text with kRussian; the others rely on
        // the round trip alone.
        if (c.encoding == "windows-1251" || c.encoding == "KOI8-R") {
            EXPECT_EQ(decoded->text, kRussian);
        }
        const std::optional<QByteArray> back = TextFileCodec::encode(decoded->text, decoded->encoding,
                                                                     decoded->byteOrderMark);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.bytes);
    }
}

// Text that is not UTF-8 is read as ISO Latin-1 unless the detector clearly
// knows better: a few letters outside ASCII tell one Latin alphabet from another
// by chance only, so short or mostly-ASCII texts stay Latin-1; whole Cyrillic
// words, a long text in another alphabet, or Japanese are read as what they are.
TEST(TextFileCodecTest, OnlyAClearDetectionOverridesLatin1)
{
    // Each encoding name is both given to QStringEncoder and compared with decoded->encoding, so
    // it must be spelled exactly as decode reports it.
    const struct {
        const char* name;
        QString text;
        const char* encoding;
    } cases[] = {
        {"short latin-1", QStringLiteral("café naïve\n"), "ISO-8859-1"},
        {"one accent", QStringLiteral("name=café\n"), "ISO-8859-1"},
        {"a few accents", QStringLiteral("naïve façade café résumé coöperate\n"), "ISO-8859-1"},
        {"one umlaut", QStringLiteral("Ärger\n"), "ISO-8859-1"},
        {"french prose",
         QStringLiteral("Tout le monde est né libre et égal en dignité et en droits. Ils sont doués de raison et de "
                        "conscience et doivent agir les uns envers les autres dans un esprit de fraternité.\n"),
         "ISO-8859-1"},
        {"short russian", QStringLiteral("Файл не найден\n"), "windows-1251"},
        {"a russian setting", QStringLiteral("# Настройки\r\nport = 8080\r\nописание = сервер\r\n"), "windows-1251"},
        {"russian prose", kRussian, "windows-1251"},
        {"czech prose",
         QStringLiteral("Všichni lidé rodí se svobodní a sobě rovní co do důstojnosti a práv. Jsou nadáni rozumem a "
                        "svědomím a mají spolu jednat v duchu bratrství.\n"),
         "ISO-8859-2"},
        {"turkish prose",
         QStringLiteral("Tüm insanlar hür, haysiyet ve haklar bakımından eşit doğarlar. Akıl ve vicdana sahiptirler "
                        "ve birbirlerine karşı kardeşlik zihniyeti ile hareket etmelidirler.\n"),
         "ISO-8859-9"},
        {"japanese", QStringLiteral("日本語のテキストです。これはテストです。\n"), "Shift_JIS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes come from encoding the text in the expected set, so a pass means detection
        // picked that very set and restored the text.
        const QByteArray bytes = QStringEncoder(c.encoding).encode(c.text);
        ASSERT_FALSE(bytes.isEmpty());
        const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->encoding, QByteArray(c.encoding));
        EXPECT_EQ(decoded->text, c.text);
        // Written without a BOM, the text must give back the exact input bytes.
        EXPECT_EQ(TextFileCodec::encode(decoded->text, decoded->encoding, false), bytes);
    }
}

// encode refuses rather than substitutes: CJK in windows-1251, the euro sign in ISO-8859-1 and a
// lone high surrogate in UTF-8 all give an empty optional. The last line shows that a letter
// windows-1251 does have encodes to its single byte.
TEST(TextFileCodecTest, CharactersWithoutAFormInTheEncodingAreRefused)
{
    EXPECT_FALSE(TextFileCodec::encode(QStringLiteral("日本"), "windows-1251", false));
    EXPECT_FALSE(TextFileCodec::encode(QStringLiteral("€"), "ISO-8859-1", false));
    EXPECT_FALSE(TextFileCodec::encode(QString(QChar(0xD800)), "UTF-8", false));
    EXPECT_EQ(TextFileCodec::encode(QStringLiteral("ё"), "windows-1251", false), QByteArray("\xB8"));
}

// Any NUL among the first 8192 bytes (indices 0 to 8191) makes decode return nothing. A NUL at
// index 8192 lies outside that window, so all 9000 bytes decode to 9000 characters, the NUL
// included.
TEST(TextFileCodecTest, ANulInTheFirst8192BytesMeansBinary)
{
    QByteArray at8191(9000, 'a');
    at8191[8191] = '\0';
    EXPECT_FALSE(TextFileCodec::decode(at8191));
    QByteArray at8192(9000, 'a');
    at8192[8192] = '\0';
    const std::optional<DecodedTextFile> text = TextFileCodec::decode(at8192);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text.size(), 9000);
}

}  // namespace
