#pragma once

#include "OVEditor/TextFileCodec.h"
#include "OVFiles/RemoteFileSaver.h"
#include "OVPlatform/Core/Cancellation.h"
#include "OVSFTP/SFTPConnection.h"
#include "OVSFTP/SFTPLinks.h"
#include "OVSFTP/SFTPWire.h"
#include "OVUI/Model/TabEditors.h"

#include <QCoroTask>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CodeEditor;
class EditorStatusBar;
class FileBrowserModel;
class SFTPClient;

// One remote text file in a window of its own, written back over the SFTP client
// of the file browser it was opened from.
//
// The server's attributes of the last load or save are the baseline: before a
// save the server's size, modification time and kind of file are compared with it,
// for the file and for the path itself, and a difference turns the save into a
// question. A link put in the file's place (or a link changed) is asked about by
// name, with where it leads, whether or not anything is there, Cancel the
// default; the text goes through a link only when the user has seen it. A file is
// made again only where the path itself is gone. A look at the server that fails
// stops the save with its reason: it never counts as "nothing changed". Only a
// regular file is written: anything else is refused by name. Becoming the active
// window runs the same comparison in the background and offers a reload, once per
// server change. Closing an edited window asks first.
//
// The bytes are kept exactly: a file is written back in the encoding it was read
// in (UTF-8 with or without its byte-order mark, or a legacy character set such as
// windows-1251 or KOI8-R), line endings untouched; when a typed character has no
// form in a legacy encoding, the user is asked before the file becomes UTF-8. A
// save never costs the only whole copy of the file (RemoteFileSaver); a file
// marked read-only is written only when its owner says so. After a failed save the
// server's copy may hold part of it: the questions that follow say so, and their
// default keeps the user's text.
//
// A window belongs to the tab whose browser opened it: it registers under its path
// in that tab's `TabEditors`, which is how the tab finds it again, the quit
// question sees its edits and quitting closes it. It outlives the tab's browser:
// once that is gone or disconnected it goes on through another open tab of the
// same session (the user reconnected) and belongs to that tab from then on; with
// none, saving says it is not connected and the edits stay. A closed window
// deletes itself. Main thread only.
//
// A load or a save waits for each reply as long as the browser's requests do: the
// status bar shows the wait with a Cancel button (a window that never showed its
// file then closes; a reload keeps the text; a stopped save keeps the edits), and a
// server that leaves a request unanswered past the browser's answer time gets "The
// server is not answering", as the browser does, with Reconnect when the browser's
// tab can open a new channel, through which the file is then loaded or saved.
class RemoteEditorWindowController : public QMainWindow, public OpenEditor {
    Q_OBJECT
public:
    static constexpr uint64_t readLimit = 16777216;

    // Brings the tab's window for this path forward, creating and loading it when
    // there is none. Null without a browser or a registry.
    static RemoteEditorWindowController* open(const QString& path, FileBrowserModel* browser,
                                              const std::shared_ptr<TabEditors>& editors);

    ~RemoteEditorWindowController() override;

    // As the tab sees the window.
    bool hasUnsavedEdits() const override { return m_isDirty; }
    void bringForward() override;
    void closeWithoutAsking() override;
    std::optional<UnsavedText> unsavedText() const override;

    QString path() const { return m_path; }
    CodeEditor* editor() const { return m_editor; }
    EditorStatusBar* editorStatusBar() const { return m_statusBar; }
    bool isDirty() const { return m_isDirty; }
    bool isSaving() const { return m_isSaving; }
    bool isCheckingServer() const { return m_isCheckingServer; }
    bool isLoaded() const { return m_baseline.has_value(); }
    // What the server holds at the path now: the path itself, what a link there
    // holds and what the path leads to.
    using ServerCopy = SFTPLinks::Look;

    // A load, or a wait for the browser's new channel, is under way.
    bool isLoading() const { return m_loadsRunning > 0 || !m_channelWatch.empty(); }
    // The last save failed after it may have written to the file.
    bool lastSaveFailed() const { return m_lastSaveFailed; }
    // The encoding the file is written in ("UTF-8", "windows-1251", ...).
    QByteArray encoding() const { return m_file.encoding; }
    // The question or alert attached to the window now, if any.
    QMessageBox* sheet() const { return m_sheet; }

    // What becoming the active window runs: asks once per server change whether to
    // reload.
    void checkServerCopy();

public slots:
    // The Save command.
    void saveDocument();

signals:
    // A load or a save ended, well or not.
    void loadFinished(bool succeeded);
    void saveFinished(bool succeeded);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    RemoteEditorWindowController(QString path, FileBrowserModel* browser, std::weak_ptr<TabEditors> editors);
    void leaveRegistry();
    // The browser to read and write through: the window's own while its client is
    // open, else that of another open tab of the same session that has one, to
    // which the window then moves. May be null.
    FileBrowserModel* browserToUse();

    void buildContent();
    void placeWindow();
    void setDirty(bool dirty);
    void load();
    static QCoro::Task<void> runLoad(QPointer<RemoteEditorWindowController> self, std::shared_ptr<SFTPClient> client,
                                     QString path, std::shared_ptr<CancellationSource> cancel,
                                     std::chrono::milliseconds answerTimeout);
    // The Cancel of the status bar: stops the loads, the save and a wait for a new
    // channel.
    void cancelLoad();
    void showWaiting();
    // The browser's tab can open a new SFTP channel.
    bool canReconnect() const;
    // Has the browser open a new channel (unless it already is), then loads.
    // Has the browser open a new channel (unless it already is), then loads the
    // file, or with `save` saves it (`then` after the save).
    void reconnectAndLoad(bool save = false, std::function<void()> then = {});
    // No channel could be had: the load's or the save's failure says so.
    void channelFailed(std::function<QString()> message);
    void channelStatusChanged();
    void stopWaitingForChannel();
    // What the server holds at the path; nothing when a request fails.
    static QCoro::Task<std::optional<ServerCopy>> statOnPool(std::shared_ptr<SFTPClient> client, QString path,
                                                             SFTPWait wait);
    // A shown text, made again in the language of the moment: the sheets follow a
    // language switch while they wait for an answer.
    using Text = std::function<QString()>;
    // `offerReconnect`: the sheet offers a new channel before giving up.
    void fail(const Text& message, bool offerReconnect = false);
    void showError(const Text& message);
    // The save's request went unanswered: offers a new channel, through which the
    // text is then saved, while the browser's tab can open one.
    void showSaveNotAnswering(std::exception_ptr failure, std::function<void()> then);
    // `writeReadOnly`: the user chose to write a file marked read-only. A forced
    // save writes through the link the user was last asked about, if any.
    void save(bool force, std::function<void()> then, bool writeReadOnly = false);
    // `mode`: the file's permissions at the last load or save, which a file the save
    // has to make again (it was deleted on the server) gets.
    static QCoro::Task<void> runSave(QPointer<RemoteEditorWindowController> self, std::shared_ptr<SFTPClient> client,
                                     QString path, QString text, QByteArray data, bool force, bool writeReadOnly,
                                     std::optional<uint32_t> mode, std::optional<QString> acceptedLink,
                                     std::function<void()> then, std::shared_ptr<CancellationSource> cancel,
                                     std::chrono::milliseconds answerTimeout);
    void finishSave(const ServerCopy& written, const QString& text, RemoteFileSaver::Outcome outcome,
                    const std::function<void()>& then);
    // Ends the save's wait, and says that the user stopped it.
    void endSaving(const std::shared_ptr<CancellationSource>& cancel);
    void saveStopped();
    // `current`: the server's attributes that differ from the baseline; once asked
    // about here, the reload question leaves them alone. A link put in the file's
    // place gets a question of its own, naming where it leads.
    void askOverwrite(const ServerCopy& current, std::function<void()> then);
    // The path is now a link the user has not seen (put in the file's place, or
    // changed).
    bool isNewLink(const ServerCopy& current) const;
    void askWriteReadOnly(bool force, std::function<void()> then);
    void askConversion(bool force, std::function<void()> then);
    static QCoro::Task<void> runServerCheck(QPointer<RemoteEditorWindowController> self,
                                            std::shared_ptr<SFTPClient> client, QString path,
                                            std::chrono::milliseconds answerTimeout);
    void offerReload(const ServerCopy& current);
    bool changedOnServer(const ServerCopy& current) const;
    // The server copy is the change the user was last asked about: the same kind,
    // link target, size and modification time (the access time aside).
    bool alreadyAskedAbout(const ServerCopy& current) const;
    // The file's name as shown: made visible with ByteNames::display.
    QString fileName() const;
    // A window-modal alert; `answer` gets the index of the clicked button (-1 when
    // it was closed otherwise).
    void showSheet(QMessageBox::Icon icon, Text title, Text informative,
                   std::vector<std::pair<Text, QMessageBox::ButtonRole>> buttons, std::function<void(int)> answer);
    void persistGeometry();

    QString m_path;
    QPointer<FileBrowserModel> m_browser;
    std::weak_ptr<TabEditors> m_editors;
    CodeEditor* m_editor = nullptr;
    EditorStatusBar* m_statusBar = nullptr;
    std::optional<SFTPAttributes> m_baseline;
    std::optional<SFTPAttributes> m_pathBaseline;  // the path itself, as m_baseline
    std::optional<QString> m_linkBaseline;         // what a link at the path held then
    // The link the user was last asked about and agreed to write through.
    std::optional<QString> m_acceptedLink;
    bool m_isDirty = false;
    bool m_isSaving = false;
    bool m_isCheckingServer = false;
    std::optional<ServerCopy> m_ignoredServerChange;
    bool m_lastSaveFailed = false;
    // How the file's bytes were read; its text lives in the editor.
    DecodedTextFile m_file{QString(), QByteArrayLiteral("UTF-8"), false};
    QPointer<QMessageBox> m_sheet;
    bool m_closeApproved = false;
    // Cancels the loads running now; replaced after a cancel.
    std::shared_ptr<CancellationSource> m_loadCancel;
    int m_loadsRunning = 0;
    // Cancels the save running now.
    std::shared_ptr<CancellationSource> m_saveCancel;
    // Set while the window waits for the browser's new channel.
    std::vector<QMetaObject::Connection> m_channelWatch;
    // What the new channel is for: a save (with what follows it) or a load.
    bool m_saveAfterChannel = false;
    std::function<void()> m_thenAfterChannel;
    bool m_ownsGeometry = false;
    // The session's name when the window opened: the window may outlive its browser.
    QString m_hostLabel;
};
