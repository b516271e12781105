/*
 * Checks that UUIDText::format writes a QUuid as upper-case hex digits and hyphens without braces,
 * and that parse accepts only that exact layout, in either case.
 */
#include "OVPlatform/Core/UUIDText.h"

#include <gtest/gtest.h>

TEST(UUIDText, WritesUpperCaseWithoutBraces)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00c04fc964ff}"));
    EXPECT_EQ(UUIDText::format(id).toStdString(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
}

TEST(UUIDText, ReadsEitherCaseAndRefusesEverythingElse)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(UUIDText::parse(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"), id);
    EXPECT_EQ(UUIDText::parse(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"), id);
    // The nil value parses like any other.
    EXPECT_EQ(UUIDText::parse(u"00000000-0000-0000-0000-000000000000"), QUuid());
    // Refused: empty text, braces, no hyphens, a non-hex 'g', a leading space with a digit short,
    // and an underscore in place of a hyphen.
    for (const char16_t* bad : {u"", u"{6f9619ff-8b86-d011-b42d-00c04fc964ff}", u"6f9619ff8b86d011b42d00c04fc964ff",
                                u"6f9619ff-8b86-d011-b42d-00c04fc964fg", u" 6f9619ff-8b86-d011-b42d-00c04fc964f",
                                u"6f9619ff-8b86-d011-b42d_00c04fc964ff"}) {
        EXPECT_FALSE(UUIDText::parse(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    }
}
