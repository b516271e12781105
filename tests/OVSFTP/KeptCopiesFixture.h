#pragma once

#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVPlatform/Core/OVError.h"
#include "OVSFTP/SFTPKeptCopies.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/stat.h>

// Tests of writes over files in place and of what they keep: a folder the server
// sees, one of this machine's, and the application's records and copies in a
// folder of the test's own.
class KeptCopiesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(remote.isValid());
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(kept.isValid());
        SFTPKeptCopies::setFolder(kept.path());
    }
    void TearDown() override { SFTPKeptCopies::setFolder(QString()); }
    QString r(const QString& name) const { return remote.filePath(name); }
    QString l(const QString& name) const { return local.filePath(name); }

    // What the user reads of the error an action throws.
    template <typename F>
    static QString messageOf(F f)
    {
        try {
            f();
        } catch (const OVError& error) {
            return error.description();
        }
        ADD_FAILURE() << "nothing thrown";
        return QString();
    }

    // Changes the one record of the application's folder as another run would have
    // written it.
    void editRecord(const std::function<void(QJsonObject&)>& change)
    {
        const QDir records(kept.filePath(QStringLiteral("records")));
        const QStringList names = records.entryList({QStringLiteral("*.json")}, QDir::Files);
        ASSERT_EQ(names.size(), 1);
        QFile file(records.filePath(names.first()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        change(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(record).toJson());
    }

    QTemporaryDir remote;
    QTemporaryDir local;
    QTemporaryDir kept;  // the application's records and the copies it keeps here
};

// Put backs of what stopped writes left, by a server running as nobody over root's
// files in a folder anyone may write.
class PutBackFixture : public KeptCopiesFixture {
protected:
    void SetUp() override
    {
        KeptCopiesFixture::SetUp();
        ::chmod(QFile::encodeName(remote.path()).constData(), 0777);
    }

    std::shared_ptr<SFTPClient> asNobody() { return SFTPTest::connectLocal(remote.path(), {QString(), true, {}}); }

    // Root's file `theirs`, writable by anyone, written where it stands by a server
    // running as nobody with its copy kept beside it; the connection is killed once
    // `killAt` bytes of the new data are acknowledged. The record the stopped write
    // left, as the next start reads it.
    std::optional<SFTPKeptCopies::Entry> stoppedWrite(const QByteArray& original, const QByteArray& replacement,
                                                      uint64_t killAt)
    {
        const QString theirs = r(QStringLiteral("theirs"));
        SFTPTest::writeFile(theirs, original);
        ::chmod(QFile::encodeName(theirs).constData(), 0666);
        SFTPTest::writeFile(l(QStringLiteral("new")), replacement);
        auto nobody = asNobody();
        messageOf([&] {
            nobody->upload(l(QStringLiteral("new")), theirs, [&](uint64_t done) {
                if (done >= killAt)
                    ::kill(nobody->connection().processId(), SIGKILL);
            });
        });
        const std::vector<SFTPKeptCopies::Entry> left = SFTPKeptCopies::interruptedWrites();
        if (left.size() != 1 || SFTPTest::readFile(theirs) == original)
            return std::nullopt;
        return left.front();
    }
    static struct stat statOf(const QString& path)
    {
        struct stat info {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info;
    }
};
