#include "tests/OVUIFiles/BrowserFixture.h"

#include "tests/support/TestHarness.h"

#include "OVSSH/ControlMasterManager.h"
#include "OVTerminal/TerminalTab.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <pwd.h>
#include <unistd.h>

void BrowserTest::SetUp()
{
    AppModelTest::SetUp();
    ORV_REQUIRE_HARNESS();
    m_previousHome = qgetenv("HOME");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    model = &makeModel();

    remoteRoot = TestHarness::sshUserHome() + QStringLiteral("/orv-files-")
                 + QString::number(QRandomGenerator::global()->generate64(), 36);
    ASSERT_TRUE(QDir().mkpath(remoteRoot));
    chownToRemoteUser(remoteRoot);
}

void BrowserTest::TearDown()
{
    if (model) {
        model->shutdown();
        // Nothing of a browser may still be running when the process ends.
        EXPECT_TRUE(waitUntil([] { return FileBrowserModel::runningTasks() == 0; }));
    }
    tab = nullptr;
    if (!remoteRoot.isEmpty())
        QDir(remoteRoot).removeRecursively();
    AppModelTest::TearDown();
    if (!m_previousHome.isNull())
        qputenv("HOME", m_previousHome);
}

Session BrowserTest::harnessSession(const QString& name, const QString& key)
{
    return saveHarnessSession(*model, name, key);
}

FileBrowserModel* BrowserTest::openBrowser(const Session& session)
{
    model->connectSession(session.id);
    tab = model->workspace().selectedTab();
    if (!tab)
        return nullptr;
    const TabRecord* record = model->workspace().record(tab->id());
    FileBrowserModel* browser = record->browser.get();
    editors = record->editors;
    if (!waitUntil([&] {
            return browser->status() == FileBrowserStatus::ready() && !browser->currentPath().isEmpty()
                   && !browser->isLoading();
        })) {
        ADD_FAILURE() << "the browser did not become ready: " << browser->status().message.toStdString();
        return nullptr;
    }
    return browser;
}

void BrowserTest::stopMasters()
{
    ControlMasterManager::closeAll(runtimeDirectory(), std::nullopt, QStringLiteral("/usr/bin/ssh"));
}

QString BrowserTest::remote(const QString& relative) const
{
    return relative.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + relative;
}

void BrowserTest::chownToRemoteUser(const QString& path) const
{
    const passwd* user = ::getpwnam(TestHarness::sshUser().toLocal8Bit().constData());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid), 0);
}

void BrowserTest::makeRemoteFolder(const QString& relative, bool asRoot)
{
    ASSERT_TRUE(QDir().mkpath(remote(relative)));
    if (asRoot)
        return;
    // Every folder on the way belongs to the remote user too.
    QString path;
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = path.isEmpty() ? component : path + QLatin1Char('/') + component;
        chownToRemoteUser(remote(path));
    }
}

void BrowserTest::makeRemoteFile(const QString& relative, const QByteArray& content, bool asRoot)
{
    QFile file(remote(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    if (!asRoot)
        chownToRemoteUser(remote(relative));
}

bool BrowserTest::remoteExists(const QString& relative) const
{
    return QFileInfo::exists(remote(relative));
}

QStringList BrowserTest::names(const std::vector<FileNode::Ptr>& nodes)
{
    QStringList out;
    for (const FileNode::Ptr& node : nodes)
        out << node->info.name;
    return out;
}

const FileNode::Ptr& BrowserTest::row(const FileBrowserModel& browser, const QString& name)
{
    static const FileNode::Ptr none;
    for (const FileNode::Ptr& node : browser.rootNodes()) {
        if (node->info.name == name)
            return node;
    }
    ADD_FAILURE() << "no row " << name.toStdString();
    return none;
}

bool BrowserTest::show(FileBrowserModel& browser, const QString& path)
{
    const qint64 before = browser.generation();
    browser.open(path);
    return waitUntil([&] { return browser.generation() > before && !browser.isLoading(); });
}

bool BrowserTest::settled(FileBrowserModel& browser)
{
    return waitUntil([&] { return !browser.isLoading(); });
}
