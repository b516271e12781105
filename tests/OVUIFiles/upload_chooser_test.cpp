// The upload chooser's list of a local folder: its order, hidden entries, links,
// and what it says when it cannot list everything. Real widgets over real folders.

#include "tests/OVUIFiles/BrowserFixture.h"

#include "OVUI/Files/FileUploadChooser.h"
#include "OVUI/Files/LocalFolderModel.h"

#include "OVL10n/L10n.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <unistd.h>

namespace {

// As the display delivers one: a click, then the second press as a double click.
void doubleClick(QAbstractItemView* view, const QModelIndex& index)
{
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
}

class UploadChooserTest : public BrowserTest {
protected:
    void writeFile(const QString& name, qsizetype size)
    {
        QFile file(local.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    // A chooser showing `folder`, once its list is there.
    FileUploadChooser* openChooser(const QString& folder, size_t entryLimit = LocalFolderListing::entryLimit)
    {
        auto* chooser = new FileUploadChooser(QStringLiteral("/srv"), nullptr);
        chooser->folderModel()->setEntryLimit(entryLimit);
        chooser->setDirectory(folder);
        chooser->show();
        EXPECT_TRUE(waitUntil([&] { return !chooser->folderModel()->isLoading(); }));
        return chooser;
    }
    static QStringList shownNames(FileUploadChooser* chooser)
    {
        QStringList names;
        const QAbstractItemModel* model = chooser->list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row, LocalFolderModel::nameColumn).data().toString());
        return names;
    }
};

}  // namespace

TEST_F(UploadChooserTest, FoldersComeFirstThenTheChosenOrderAndHiddenEntriesOnlyWhenAsked)
{
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("Zeta")));
    writeFile(QStringLiteral("alpha.txt"), 3);
    writeFile(QStringLiteral("beta10"), 1);
    writeFile(QStringLiteral("beta2"), 20);
    writeFile(QStringLiteral(".hidden"), 5);
    ASSERT_EQ(::symlink("Zeta", QFile::encodeName(local.filePath(QStringLiteral("to-zeta"))).constData()), 0);
    ASSERT_EQ(::symlink("gone", QFile::encodeName(local.filePath(QStringLiteral("dangling"))).constData()), 0);
    FileUploadChooser* chooser = openChooser(local.path());

    // A link to a folder is a folder; one that leads nowhere is listed as a file.
    EXPECT_EQ(shownNames(chooser), (QStringList{"to-zeta", "Zeta", "alpha.txt", "beta2", "beta10", "dangling"}));
    QHeaderView* header = chooser->list()->header();
    auto clickSizeHeader = [header] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(LocalFolderModel::sizeColumn) + 5, 5));
    };
    // By size: smallest first, then largest first; folders stay on top. A dangling
    // link's size is its own (4 bytes).
    clickSizeHeader();
    EXPECT_EQ(shownNames(chooser), (QStringList{"to-zeta", "Zeta", "beta10", "alpha.txt", "dangling", "beta2"}));
    clickSizeHeader();
    EXPECT_EQ(shownNames(chooser), (QStringList{"Zeta", "to-zeta", "beta2", "dangling", "alpha.txt", "beta10"}));

    // A pick follows its entry when the order changes.
    chooser->list()->selectionModel()->select(chooser->list()->model()->index(2, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    chooser->list()->sortByColumn(LocalFolderModel::nameColumn, Qt::AscendingOrder);
    EXPECT_EQ(chooser->selectedEntries(), QStringList{local.filePath(QStringLiteral("beta2"))});

    // A double click on a folder opens it.
    doubleClick(chooser->list(), chooser->list()->model()->index(1, 0));
    EXPECT_EQ(chooser->directory(), local.filePath(QStringLiteral("Zeta")));
    chooser->setDirectory(local.path());
    ASSERT_TRUE(waitUntil([&] { return !chooser->folderModel()->isLoading(); }));

    chooser->showHiddenAction()->trigger();
    EXPECT_EQ(shownNames(chooser),
              (QStringList{"to-zeta", "Zeta", ".hidden", "alpha.txt", "beta2", "beta10", "dangling"}));

    chooser->showHiddenAction()->trigger();
    EXPECT_FALSE(shownNames(chooser).contains(QStringLiteral(".hidden")));
    chooser->reject();
}

TEST_F(UploadChooserTest, WhatTheListCannotShowIsSaid)
{
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("many")));
    for (const char* name : {"many/a", "many/b", "many/c"}) {
        QFile file(local.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Past its bound the list says how much it shows, and a typed name still
    // reaches an entry it left out.
    FileUploadChooser* chooser = openChooser(local.filePath(QStringLiteral("many")), 2);
    EXPECT_EQ(chooser->list()->model()->rowCount(), 2);
    EXPECT_EQ(chooser->noticeText(),
              QStringLiteral("“many” holds more entries than are shown: only the first 2 are listed."));
    // A language switch reaches every text the chooser shows, the notice too.
    L10n::shared().overrideForThisRun(AppLanguage::russian);
    EXPECT_EQ(chooser->windowTitle(), QStringLiteral("Загрузить в /srv"));
    EXPECT_EQ(chooser->uploadButton()->text(), QStringLiteral("Загрузить"));
    EXPECT_EQ(chooser->list()->model()->headerData(LocalFolderModel::nameColumn, Qt::Horizontal).toString(),
              QStringLiteral("Имя"));
    EXPECT_EQ(chooser->noticeText(),
              QStringLiteral("В «many» больше элементов, чем показано: выведены только первые 2."));
    L10n::shared().overrideForThisRun(AppLanguage::english);
    EXPECT_EQ(chooser->uploadButton()->text(), QStringLiteral("Upload"));

    const QStringList listed = shownNames(chooser);
    QString left;
    for (const char* name : {"a", "b", "c"}) {
        if (!listed.contains(QLatin1String(name)))
            left = QLatin1String(name);
    }
    ASSERT_FALSE(left.isEmpty());
    QSignalSpy chosen(chooser, &FileUploadChooser::chosen);
    chooser->nameField()->setText(left);
    chooser->accept();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.first().first().toStringList(), QStringList{local.filePath(QStringLiteral("many/") + left)});

    // A folder that cannot be read (here: gone since it was chosen) says why.
    ASSERT_TRUE(QDir(local.path()).mkpath(QStringLiteral("gone")));
    ASSERT_TRUE(QDir(local.path()).rmdir(QStringLiteral("gone")));
    chooser = openChooser(local.filePath(QStringLiteral("gone")));
    EXPECT_EQ(chooser->list()->model()->rowCount(), 0);
    EXPECT_EQ(chooser->noticeText(), QStringLiteral("This folder cannot be read: No such file or directory"));
    chooser->reject();
}
