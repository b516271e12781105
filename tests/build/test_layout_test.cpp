/*
 * Checks the tests folder's conventions by reading its files as text. Every .cpp that defines a
 * gtest test must end in _test.cpp, and every orv_test call in a CMakeLists.txt must carry at
 * least one known area label.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// An unreadable file reads as empty, so it counts as having no tests and no calls.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const QString kTests = QStringLiteral(ORV_SOURCE_DIR "/tests");

}  // namespace

// A file that holds tests is found by its name.
TEST(TestLayout, EveryFileWithTestsIsNamedAfterThem)
{
    // With MultilineOption, ^ matches at the start of each line, so only macros that open a line,
    // after optional spaces, count.
    static const QRegularExpression testMacro(QStringLiteral(R"(^\s*(TEST|TEST_F|TEST_P)\s*\()"),
                                              QRegularExpression::MultilineOption);
    int seen = 0;
    QDirIterator it(kTests, {QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!testMacro.match(readText(path)).hasMatch())
            continue;
        ++seen;
        EXPECT_TRUE(path.endsWith(QStringLiteral("_test.cpp"))) << QDir(kTests).relativeFilePath(path).toStdString();
    }
    // Guards against passing when the iterator found nothing.
    EXPECT_GT(seen, 50);
}

// One area label on every test, so one area can be run alone.
TEST(TestLayout, EveryTestCarriesItsAreaLabel)
{
    const QSet<QString> areas{"build", "platform", "models", "storage", "l10n",    "askpass",
                              "ssh",   "terminal", "app",    "ui",      "sidebar", "sftp",
                              "files", "editor",   "syntax", "monitor", "x11",     "wm"};
    // Captures the arguments up to the first closing parenthesis.
    static const QRegularExpression call(QStringLiteral(R"(\borv_test\s*\(([^)]*)\))"));
    // The lazy value runs until the next keyword among DEPS, SOURCES, SERIAL, NAME and GUI, or
    // until the end of the arguments.
    static const QRegularExpression labels(
        QStringLiteral(R"(\bLABELS\s+([^\n]*?)(?=\s+(?:DEPS|SOURCES|SERIAL|NAME|GUI)\b|\s*$))"));
    int calls = 0;
    QDirIterator it(kTests, {QStringLiteral("CMakeLists.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        static const QRegularExpression comment(QStringLiteral("#[^\n]*"));
        // Comments are removed first, so a commented-out call is not counted.
        for (auto m = call.globalMatch(readText(path).remove(comment)); m.hasNext();) {
            const QString arguments = m.next().captured(1);
            ++calls;
            // A call without LABELS yields an empty list and fails.
            const QStringList found = labels.match(arguments).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const bool hasArea = std::any_of(found.begin(), found.end(),
                                             [&](const QString& l) { return areas.contains(l); });
            EXPECT_TRUE(hasArea) << QDir(kTests).relativeFilePath(path).toStdString() << ": "
                                 << arguments.simplified().toStdString();
        }
    }
    EXPECT_GT(calls, 20);
}
