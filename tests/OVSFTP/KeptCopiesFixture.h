#pragma once

#include "OVSFTP/SFTPKeptCopies.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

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
