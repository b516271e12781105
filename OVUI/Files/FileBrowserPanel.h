#pragma once

#include "OVFiles/FileBrowserModel.h"
#include "OVUI/Files/FileNameField.h"

#include "OVTerminal/TerminalTab.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class BusySpinner;
class TabEditors;
class FileOutlineView;
class FilePathBar;
class FileSearchBar;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TransferListView;

// The side panel of one ssh tab's file browser: the path bar, the search bar
// (while asked for and connected), the tree or the connection's status in its
// place, and the transfers below. It turns the browser's requests into dialogs
// (a name, a delete or overwrite confirmation, a failed operation); however a
// dialog closes, the request behind it is cleared. It starts nothing itself: the
// browser connects and lists on its own.
//
// A panel belongs to one tab; the sidebar makes a new one for every tab it shows.
// A new panel asks at once whatever its browser holds pending (requests and an
// error raised while no panel was shown); a panel that goes closes its dialogs and
// leaves their requests pending for the next one.
class FileBrowserPanel : public QWidget {
    Q_OBJECT
public:
    // `editors`: the tab's registry of editor windows its files open in.
    FileBrowserPanel(FileBrowserModel* browser, TerminalTab* tab, std::shared_ptr<TabEditors> editors,
                     QWidget* parent = nullptr);
    ~FileBrowserPanel() override;

    FileBrowserModel* browser() const { return m_browser; }
    TerminalTab* tab() const { return m_tab; }

    FilePathBar* pathBar() const { return m_pathBar; }
    FileSearchBar* searchBar() const { return m_searchBar; }
    FileOutlineView* outline() const { return m_outline; }
    TransferListView* transferList() const { return m_transfers; }
    QWidget* placeholder() const { return m_placeholder; }
    QLabel* placeholderText() const { return m_placeholderText; }
    BusySpinner* placeholderSpinner() const { return m_placeholderSpinner; }
    QWidget* failureView() const { return m_failure; }
    QLabel* failureMessage() const { return m_failureMessage; }
    QPushButton* retryButton() const { return m_retry; }
    BusySpinner* loadingSpinner() const { return m_loadingSpinner; }
    // Beside the loading spinner: stops what is loading.
    QToolButton* stopLoadingButton() const { return m_stopLoading; }
    // Above the tree while the folder shown was listed only in part.
    QLabel* listingNotice() const { return m_listingNotice; }
    // The dialogs shown now, if any.
    FileNameField* nameDialog() const { return m_nameDialog; }
    QMessageBox* deleteDialog() const { return m_deleteDialog; }
    QMessageBox* overwriteDialog() const { return m_overwriteDialog; }
    QMessageBox* errorDialog() const { return m_errorDialog; }

    // The titles and message of the confirmations.
    static QString deleteTitle(const FileDeleteRequest* request);
    static QString deleteMessage(const FileDeleteRequest& request);
    static QString overwriteTitle(const FileOverwriteRequest* request);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshStatus();
    void refreshSearchBar();
    void refreshTransfers();
    void refreshListingNotice();
    void placeLoadingSpinner();
    void retranslate();
    void presentName();
    void presentDelete();
    void presentOverwrite();
    void presentKeptCopy();
    void presentError();
    // What a put back left for the user (FileBrowserKeptCopyPanel.cpp, with the
    // question about a kept copy).
    void presentNotice();
    void presentPending();

    QPointer<FileBrowserModel> m_browser;
    QPointer<TerminalTab> m_tab;
    FilePathBar* m_pathBar;
    FileSearchBar* m_searchBar;
    QStackedWidget* m_content;
    QWidget* m_placeholder;
    BusySpinner* m_placeholderSpinner;
    QLabel* m_placeholderText;
    QWidget* m_failure;
    QLabel* m_failureMessage;
    QPushButton* m_retry;
    FileOutlineView* m_outline;
    BusySpinner* m_loadingSpinner;
    QToolButton* m_stopLoading;
    QLabel* m_listingNotice;
    QFrame* m_transfersDivider;
    TransferListView* m_transfers;
    QPointer<FileNameField> m_nameDialog;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QMessageBox> m_overwriteDialog;
    QPointer<QMessageBox> m_keptCopyDialog;
    QPointer<QMessageBox> m_errorDialog;
    QPointer<QMessageBox> m_noticeDialog;
};
