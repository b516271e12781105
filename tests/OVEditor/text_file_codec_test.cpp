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

TEST(TextFileCodecTest, ReadsAndWritesEveryEncodingByteForByte)
{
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
        ASSERT_FALSE(c.bytes.isEmpty());
        const std::optional<DecodedTextFile> decoded = TextFileCodec::decode(c.bytes);
        ASSERT_TRUE(decoded);
        if (!c.encoding.isEmpty()) {
            EXPECT_EQ(decoded->encoding, c.encoding);
        }
        EXPECT_EQ(decoded->byteOrderMark, c.bom);
        if (c.encoding == "windows-1251" || c.encoding == "KOI8-R") {
            EXPECT_EQ(decoded->text, kRussian);
        }
        const std::optional<QByteArray> back = TextFileCodec::encode(decoded->text, decoded->encoding,
                                                                     decoded->byteOrderMark);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.bytes);
    }
}

TEST(TextFileCodecTest, CharactersWithoutAFormInTheEncodingAreRefused)
{
    EXPECT_FALSE(TextFileCodec::encode(QStringLiteral("日本"), "windows-1251", false));
    EXPECT_FALSE(TextFileCodec::encode(QStringLiteral("€"), "ISO-8859-1", false));
    EXPECT_FALSE(TextFileCodec::encode(QString(QChar(0xD800)), "UTF-8", false));
    EXPECT_EQ(TextFileCodec::encode(QStringLiteral("ё"), "windows-1251", false), QByteArray("\xB8"));
}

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
