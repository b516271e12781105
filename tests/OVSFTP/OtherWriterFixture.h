#pragma once

// Tests where another program writes a file while this client writes it in place,
// copies it or puts its original back: clients as nobody, straight or behind the
// scripted proxy, and the other program's writes.

#include "tests/OVSFTP/KeptCopiesFixture.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVSFTP/SFTPKeptCopies.h"
#include "OVSFTP/SFTPStoppedWrites.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

class SFTPOtherWriterTest : public PutBackFixture {
protected:
    // A client as nobody, straight (the server copies data itself) or behind the
    // scripted proxy that hides copy-data, so copies pass through this client.
    std::shared_ptr<SFTPClient> client(bool copyData)
    {
        if (copyData)
            return asNobody();
        return SFTPTest::connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")),
                                     {QStringLiteral("server=") + SFTPTest::kServer,
                                      QStringLiteral("folder=") + remote.path(), QStringLiteral("copy-data=hide")});
    }

    // A client behind the scripted proxy that holds the request after the `at`th of
    // `kind` ("copy-data", "mark": see the scripted server) until `act` has run:
    // another program's write at that very moment, whatever the machine's load.
    std::shared_ptr<SFTPClient> holding(bool copyData, const QString& kind, int at, std::function<void()> act)
    {
        const QString held = l(QStringLiteral("held"));
        QFile::remove(held);
        QFile::remove(held + QStringLiteral(".go"));
        m_acting = std::thread([held, act = std::move(act)] {
            // Until the request is held, or the test is over without it.
            if (!SFTPTest::waitFor([&] { return QFile::exists(held) || QFile::exists(held + QStringLiteral(".go")); },
                                   120000))
                return;
            if (QFile::exists(held) && act)
                act();
            QFile go(held + QStringLiteral(".go"));
            go.open(QIODevice::WriteOnly);
        });
        QStringList options{QStringLiteral("server=") + SFTPTest::kServer, QStringLiteral("folder=") + remote.path(),
                            QStringLiteral("hold-after=%1:%2:%3").arg(kind).arg(at).arg(held)};
        if (!copyData)
            options << QStringLiteral("copy-data=hide");
        return SFTPTest::connectFake(QStringLiteral("proxy"), l(QStringLiteral("proxy.log")), options);
    }
    // Whether the held request came; lets the waiting thread go either way.
    bool heldDone()
    {
        const bool held = QFile::exists(l(QStringLiteral("held")));
        QFile go(l(QStringLiteral("held.go")));
        go.open(QIODevice::WriteOnly);
        go.close();
        if (m_acting.joinable())
            m_acting.join();
        return held;
    }
    void TearDown() override
    {
        heldDone();
        PutBackFixture::TearDown();
    }

    // Another program appends `bytes` to the file, as a service writes its log.
    static void append(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Another program writes `bytes` over the file from its start, without cutting
    // it, as a program that rewrites a file at its size does.
    static void rewrite(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Every file of that size under the server's folder and the application's.
    QStringList filesOfSize(qsizetype size) const
    {
        QStringList found;
        for (const QString& folder : {remote.path(), kept.path()}) {
            QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                if (QFileInfo(path).size() == size)
                    found.append(path);
            }
        }
        return found;
    }

    // After another program wrote the file: the one record left is the copy of the
    // original, which holds it whole, and the offer that follows defaults to Not Now.
    // Returns where that copy is (empty without the record).
    QString expectOriginalKept(const QByteArray& original)
    {
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        EXPECT_EQ(left.size(), 1u) << "the record of the copy of the original is kept";
        if (left.size() != 1)
            return {};
        const QString copy = left[0].hidden.isEmpty() ? left[0].local : left[0].hidden;
        EXPECT_TRUE(SFTPTest::readFile(copy) == original) << "the original exists nowhere";
        const SFTPStoppedWrites::Found found = SFTPStoppedWrites::look(*asNobody(), left[0]);
        EXPECT_EQ(SFTPStoppedWrites::offeredFirst(found), SFTPStoppedWrites::Answer::notNow) << int(found);
        return copy;
    }

    void clean()
    {
        for (const SFTPKeptCopies::Entry& record : SFTPKeptCopies::interruptedWrites())
            SFTPKeptCopies::forget(record.id);
        for (const QString& name : QDir(remote.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(r(name));
    }

private:
    std::thread m_acting;
};
