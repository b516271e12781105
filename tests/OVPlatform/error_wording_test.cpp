// An error keeps our own words as a wording asked each time it is described, so a
// text shown again later is in the language of that moment; what() is the text as
// worded when the error was made, bounded and cut only between characters.

#include "OVPlatform/Core/OVError.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Stands for LaterText: says which "language" is current each time it is asked.
struct SwitchableText {
    std::shared_ptr<QString> current;
    QString text() const { return *current; }
};

TEST(ErrorWordingTest, AWordedErrorIsDescribedInTheWordsOfTheMomentEvenAfterCopiesAndRethrows)
{
    auto language = std::make_shared<QString>(QStringLiteral("The server is not answering"));
    const std::exception_ptr kept = std::make_exception_ptr(OVError(SwitchableText{language}));
    EXPECT_EQ(describeError(kept), QStringLiteral("The server is not answering"));

    *language = QStringLiteral("Сервер не отвечает");
    EXPECT_EQ(describeError(kept), QStringLiteral("Сервер не отвечает"));
    try {
        std::rethrow_exception(kept);
    } catch (const std::exception& error) {
        // what() keeps the words the error was made with.
        EXPECT_STREQ(error.what(), "The server is not answering");
    }

    // Outside words stay as they came, whatever the language.
    const std::exception_ptr outside = std::make_exception_ptr(OVError(QStringLiteral("sftp-server: no such user")));
    *language = QStringLiteral("English again");
    EXPECT_EQ(describeError(outside), QStringLiteral("sftp-server: no such user"));
}

TEST(ErrorWordingTest, WhatIsBoundedAndCutBetweenCharacters)
{
    struct Case {
        const char* name;
        QString text;
    };
    // Two-byte and four-byte characters put a boundary right at the limit and
    // beside it.
    const Case cases[] = {
        {"short", QStringLiteral("short")},
        {"exactly at the limit", QString(OVError::whatLimit, u'a')},
        {"two-byte characters", QString(OVError::whatLimit, QChar(0x044F))},
        {"shifted by one", QStringLiteral("a") + QString(OVError::whatLimit, QChar(0x044F))},
        {"four-byte characters",
         QString::fromUcs4(std::u32string(OVError::whatLimit, U'\U0001F600').data(), OVError::whatLimit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OVError error(c.text);
        const char* what = error.what();
        const size_t length = std::strlen(what);
        EXPECT_LE(length, size_t(OVError::whatLimit));
        const QByteArray whole = c.text.toUtf8();
        EXPECT_TRUE(whole.startsWith(QByteArray(what, qsizetype(length))));
        // Nothing cut in half: what is left decodes back to a prefix of the text.
        const QString decoded = QString::fromUtf8(what, qsizetype(length));
        EXPECT_TRUE(c.text.startsWith(decoded));
        EXPECT_EQ(decoded.toUtf8().size(), qsizetype(length));
        // And no more was cut than one character's bytes.
        EXPECT_GT(length + 4, std::min(size_t(whole.size()), size_t(OVError::whatLimit)));
        // The description is never cut.
        EXPECT_EQ(error.description(), c.text);
    }
}

}  // namespace
