/*
 * Checks that SFTPFileUpdate::linkCountFromLongName reads the link count from an ls-style long
 * name only when that line's mode string matches the given permission bits and its count field is
 * a whole number above zero followed by more fields; any other line yields no value. Each table
 * row is run through the same check.
 */
#include "OVSFTP/SFTPFileUpdate.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(SFTPLinkCount, ReadsTheCountOfAnLsLineThatAgreesWithTheAttributes)
{
    struct Case {
        const char* longName;
        uint32_t permissions;
        // An empty optional means the long name must be rejected, even when it carries a readable
        // count.
        std::optional<uint32_t> links;
    } cases[] = {
        {"-rw-r--r--    1 user     group        12 Jan  1 00:00 notes.txt", 0100644, 1},
        {"-rw-r--r--    2 user     group        12 Jan  1 00:00 notes.txt", 0100644, 2},
        {"-rwsr-x--T 1234 u g 0 Jan  1 00:00 x", 0105750 | 01000, 1234},
        {"-rw-r--r--+   3 user group 0 Jan  1 00:00 acl", 0100644, 3},
        // Permissions that disagree: not an ls line of this file.
        {"-rw-r--r--    2 user group 12 Jan  1 00:00 notes.txt", 0100600, std::nullopt},
        {"-rw-r-xr--    2 user group 12 Jan  1 00:00 notes.txt", 0100644, std::nullopt},
        // Not the form at all.
        {"notes.txt", 0100644, std::nullopt},
        {"-rw-r--r--", 0100644, std::nullopt},
        {"-rw-r--r--2 user", 0100644, std::nullopt},
        {"-rw-r--r--    0 user group", 0100644, std::nullopt},
        {"-rw-r--r--    7x user group", 0100644, std::nullopt},
        {"-rw-r--r--    99999999999 user group", 0100644, std::nullopt},
        {"-rw-r--r--    12", 0100644, std::nullopt},
    };
    for (const Case& c : cases) {
        // Labels any failure with the long name, so the failing row is plain in the output.
        SCOPED_TRACE(c.longName);
        EXPECT_EQ(SFTPFileUpdate::linkCountFromLongName(QByteArrayView(c.longName), c.permissions), c.links);
    }
}

}  // namespace
