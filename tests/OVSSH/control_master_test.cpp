/*
 * Checks closing of ssh control masters. It runs a fake ssh that logs its arguments and never
 * exits, and makes sure the fake is run with "-S socket -O exit orv-master" for the two cm- files
 * only, so the askpass socket and banner file are left alone. It also checks that the run waits
 * about two seconds for each master that does not answer. Passing an empty prefix set must start
 * no ssh at all.
 */
#include "OVSSH/ControlMasterManager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ControlMasterManager, AMasterThatDoesNotAnswerIsGivenTwoSecondsThenLeft)
{
    QTemporaryDir dir;
    // Stands in for ssh: records its arguments, then hangs ignoring SIGTERM.
    const QString fake = dir.filePath(QStringLiteral("fake-ssh"));
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
    script.close();
    // Owner execute permission lets closeAll start the script as its ssh program.
    script.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    for (const char* name : {"cm-aaaaaaaa-1", "cm-bbbbbbbb-x-2", "askpass-1.sock", "banner-12345678.txt"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    QElapsedTimer clock;
    clock.start();
    ControlMasterManager::closeAll(dir.path(), std::nullopt, fake);
    EXPECT_GE(clock.elapsed(), 4000) << "two seconds for each of the two sockets";
    // The script ignores TERM, so this upper bound catches a wait that never gives up on a hung
    // master.
    EXPECT_LT(clock.elapsed(), 15000);

    QFile calls(dir.filePath(QStringLiteral("calls")));
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(calls.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted so the check does not depend on the order the sockets were visited.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("-S ") + dir.filePath(QStringLiteral("cm-aaaaaaaa-1"))
                                      + QStringLiteral(" -O exit orv-master"),
                                  QStringLiteral("-S ") + dir.filePath(QStringLiteral("cm-bbbbbbbb-x-2"))
                                      + QStringLiteral(" -O exit orv-master")}));
    // Only cm- files are treated as masters; the askpass socket must still exist afterwards.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("askpass-1.sock"))));

    // Only the given prefixes; an empty set closes none.
    calls.remove();
    // std::nullopt above meant every prefix, while an empty set selects nothing, so no calls file
    // is created.
    ControlMasterManager::closeAll(dir.path(), QSet<QString>{}, fake);
    EXPECT_FALSE(calls.exists());
}
