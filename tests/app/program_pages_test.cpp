#include "app/ProgramPages.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <string>

namespace {

// What the loader relocated and what the program wrote: both must survive.
const char* const kRelocatedTable[] = {"first", "second", "third"};
int g_written = 0;

struct Shape {
    virtual ~Shape() = default;
    virtual int sides() const = 0;
};
struct Triangle : Shape {
    int sides() const override { return 3; }
};

// Resident KiB of this program's own mappings, split into those it never writes
// (code, constants) and the rest.
struct Resident {
    long readOnly = 0;
    long writable = 0;
};

Resident residentOfProgram()
{
    const QByteArray self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toLocal8Bit();
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    EXPECT_TRUE(smaps.open(QIODevice::ReadOnly));
    Resident resident;
    // Per mapping of ours: its resident KiB, and whether it was written (writable,
    // or read-only with private copies: what the loader relocated).
    bool ours = false, written = false;
    long rss = 0;
    const auto close = [&] {
        if (ours)
            (written ? resident.writable : resident.readOnly) += rss;
        ours = written = false;
        rss = 0;
    };
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
            close();
            ours = fields.size() >= 6 && fields[5] == self;
            written = fields[1].contains('w');
        } else if (fields.size() >= 2 && fields[0] == "Rss:") {
            rss = fields[1].toLong();
        } else if (fields.size() >= 2 && fields[0] == "Anonymous:" && fields[1].toLong() > 0) {
            written = true;
        }
    }
    close();
    return resident;
}

TEST(ProgramPagesTest, CodeIsLetGoAndWhatWasWrittenStays)
{
    g_written = 42;
    const Resident before = residentOfProgram();
    ASSERT_GT(before.readOnly, 64);

    ProgramPages::releaseMapped();

    const Resident after = residentOfProgram();
    EXPECT_LT(after.readOnly, before.readOnly / 2) << before.readOnly << " KiB before";
    // Relocated pointers, a written global and virtual calls read right after it.
    EXPECT_EQ(std::string(kRelocatedTable[0]) + kRelocatedTable[1] + kRelocatedTable[2], "firstsecondthird");
    EXPECT_EQ(g_written, 42);
    const Triangle triangle;
    const Shape& shape = triangle;
    EXPECT_EQ(shape.sides(), 3);
    // The code comes back as it runs.
    EXPECT_GT(residentOfProgram().readOnly, 0);
}

}  // namespace
