#include "OVPlatform/Core/IdleMemory.h"
#include "OVPlatform/Core/Regex.h"

#include <QFile>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Written at run time: lives in a writable segment, which must keep its value.
int g_counter = 0;
// Filled in by the loader's relocations: a table of pointers in read-only-after-
// relocation memory, whose private copy must not fall back to the file's bytes.
const char* const g_names[] = {"first", "second", "third"};

// Resident kilobytes of mapped files that are not writable: code and constants.
qint64 residentReadOnlyFileKiB()
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    bool counting = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[0].contains('-') && !fields[0].endsWith(':'))
            counting = fields[5].startsWith('/') && fields[1].size() == 4 && fields[1][1] != 'w';
        else if (counting && fields.size() >= 2 && fields[0] == "Rss:")
            total += fields[1].toLongLong();
    }
    return total;
}

}  // namespace

TEST(IdleMemory, ReleasedCodeComesBackAndWhatTheProcessWroteStays)
{
    // Run a good deal of code first, so there is something resident to give back.
    g_counter = 41;
    const OVRegex pattern(QStringLiteral("(\\w+)@(\\w+)"));
    ASSERT_TRUE(pattern.containsMatch(u"mail root@host now"));
    auto heap = std::make_unique<std::vector<int>>(1 << 20, 7);
    heap.reset();  // freed pages for the heap release

    const qint64 before = residentReadOnlyFileKiB();
    ASSERT_GT(before, 1024);
    EXPECT_GT(IdleMemory::releaseReadOnlySegments(), size_t(1) << 20);
    const qint64 after = residentReadOnlyFileKiB();
    EXPECT_LT(after, before / 2) << before << " KiB before, " << after << " KiB after";

    // Everything runs on: code comes back on use, written data kept its values.
    EXPECT_EQ(++g_counter, 42);
    EXPECT_STREQ(g_names[1], "second");
    EXPECT_EQ(pattern.firstMatch(u"to user@box")->captured(u"to user@box", 2), u"box");
    EXPECT_TRUE(OVRegex(QStringLiteral("\\d+")).matchesEntirely(u"2026"));
    EXPECT_EQ(QString::number(12345).toInt(), 12345);

    IdleMemory::release();  // again, with the heap
    std::vector<int> again(1000, 3);
    EXPECT_EQ(again[999] + g_counter, 45);
}
