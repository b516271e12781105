/*
 * Arranges and inspects a private folder under the ssh test user's home, directly on the local
 * file system, and waits on a file browser's loads through the event loop. Unless asked otherwise,
 * folders and files made here are chowned to that user, so the browser, signed in as that user,
 * meets ordinary ownership. The wait helpers compare the browser's generation counter and loading
 * flag.
 */
#include "tests/OVFiles/BrowserTestSupport.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/TestHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

void BrowserTestSupport::makeRemoteRoot()
{
    // A random 64-bit number in base 36 gives each run its own folder name, making clashes between
    // runs unlikely.
    remoteRoot = TestHarness::sshUserHome() + QStringLiteral("/orv-files-")
                 + QString::number(QRandomGenerator::global()->generate64(), 36);
    ASSERT_TRUE(QDir().mkpath(remoteRoot));
    chownToRemoteUser(remoteRoot);
}

void BrowserTestSupport::removeRemoteRoot()
{
    // A QDir on an empty path means the current directory, so without this check the working
    // directory would be removed when makeRemoteRoot never ran.
    if (!remoteRoot.isEmpty())
        QDir(remoteRoot).removeRecursively();
}

QString BrowserTestSupport::remote(const QString& relative) const
{
    // For example, "sub/f" gives remoteRoot + "/sub/f", and an empty relative path gives
    // remoteRoot itself.
    return relative.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + relative;
}

void BrowserTestSupport::chownToRemoteUser(const QString& path) const
{
    // getpwnam returns null for an unknown user; lchown changes the entry itself and does not
    // follow a symbolic link.
    const passwd* user = ::getpwnam(TestHarness::sshUser().toLocal8Bit().constData());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid), 0);
}

void BrowserTestSupport::makeRemoteFolder(const QString& relative, bool asRoot)
{
    // mkpath creates every missing folder as the user running the test; ownership is changed only
    // afterwards.
    ASSERT_TRUE(QDir().mkpath(remote(relative)));
    if (asRoot)
        return;
    // Every folder on the way belongs to the remote user too.
    QString path;
    // For "first/inside" this chowns first and then first/inside; the root itself was chowned by
    // makeRemoteRoot.
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = path.isEmpty() ? component : path + QLatin1Char('/') + component;
        chownToRemoteUser(remote(path));
    }
}

void BrowserTestSupport::makeRemoteFile(const QString& relative, const QByteArray& content, bool asRoot)
{
    QFile file(remote(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The whole content must be written; a short write fails the test.
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    if (!asRoot)
        chownToRemoteUser(remote(relative));
}

bool BrowserTestSupport::remoteExists(const QString& relative) const
{
    return QFileInfo::exists(remote(relative));
}

QStringList BrowserTestSupport::names(const FileNode::List& nodes)
{
    QStringList out;
    for (const FileNode::Ptr& node : nodes)
        out << node->name();
    return out;
}

const FileNode::Ptr& BrowserTestSupport::row(const FileBrowserModel& browser, const QString& name)
{
    // A static null pointer gives a missing row something to return by reference, and callers can
    // test it.
    static const FileNode::Ptr none;
    for (const FileNode::Ptr& node : browser.rootNodes()) {
        if (node->name() == name)
            return node;
    }
    ADD_FAILURE() << "no row " << name.toStdString();
    return none;
}

bool BrowserTestSupport::show(FileBrowserModel& browser, const QString& path)
{
    // Read before open(), so the wait accepts only a load that finishes after this call, not one
    // already done.
    const qint64 before = browser.generation();
    browser.open(path);
    return waitUntil([&] { return browser.generation() > before && !browser.isLoading(); });
}

bool BrowserTestSupport::settled(FileBrowserModel& browser)
{
    return waitUntil([&] { return !browser.isLoading(); });
}

bool BrowserTestSupport::ready(FileBrowserModel& browser)
{
    // Ready needs three things at once: the ready status, a non-empty current folder and no load
    // still running.
    if (waitUntil([&] {
            return browser.status() == FileBrowserStatus::ready() && !browser.currentPath().isEmpty()
                   && !browser.isLoading();
        }))
        return true;
    ADD_FAILURE() << "the browser did not become ready: " << browser.status().message().toStdString();
    return false;
}
