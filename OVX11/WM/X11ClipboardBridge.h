#pragma once

// Plain text between the desktop clipboard (QClipboard, its Clipboard mode) and
// the X selections CLIPBOARD and PRIMARY of the embedded display.
//
// Towards X the manager's helper window owns a selection for the desktop and
// answers SelectionRequests; values larger than `chunkBytes` are sent in INCR
// chunks. Towards the desktop it watches who owns CLIPBOARD (XFIXES), converts
// the selection into _ORV_SELECTION on the helper window, reads it (also in INCR
// chunks) and puts the text on the desktop clipboard.
//
// What X clients may read: only text the user handed to X. The desktop text is
// captured when the user pastes into an X window (offerPasteboard(),
// offerPrimarySelection()) and served only as long as the desktop clipboard has
// not changed since; a later desktop copy withdraws the offer at once, so a
// password copied elsewhere never reaches a remote X client unless it is pasted
// into one. Taking focus is not a paste: nothing is offered then.
//
// PRIMARY is X's own: what was last selected in an X window, which a middle click
// pastes. The desktop text goes there only for the one paste of a program that
// pastes PRIMARY (the paste key in a classic terminal), and leaves as soon as
// that program has read it, at a middle click, or after `primaryPasteMs`: the
// bridge then gives PRIMARY up, naming the time it took it at, so a selection
// made in X meanwhile is never cleared.
//
// What the desktop takes from X: only what the user copied there. An X client
// that takes CLIPBOARD on its own (a remote program, a flood of ownership
// changes, a program that copies whatever the pointer selects) never replaces
// the desktop text. The server does not say which client set a selection's
// owner, only the owner window, which any client may name; so a value is taken
// only when all of this holds:
// - the user copied in an X window (userCopied(): the copy and cut keys and the
//   Edit menu; a selection made with the pointer is none) no more than
//   `copyWindowMs` ago, and this is the first new owner since, named by the
//   server (XFIXES, not an event a client sent);
// - the owner window belongs to the client the user copied in (its resource
//   base);
// - the value is the answer to the conversion the bridge asked for and still
//   waits for, on the window made for that conversion alone: same selection,
//   target, property and time (the time is the bridge's own estimate, which the
//   owner copies into its answer and a forger has to guess; one wrong answer
//   ends the copy);
// - nobody but the owner wrote it: the server does not say who writes a
//   property, but the owner writes the conversion's window at a fixed pace, once
//   before its answer and, in INCR chunks, once after each of the bridge's reads
//   (which delete), and never after its empty last chunk. A write out of that
//   pace, a deletion the bridge did not make, another property on that window,
//   or a write within a quiet time after the last chunk (four times the owner's
//   slowest answer, at least `copySettleMs`) drops the whole copy, and
//   transferRefused() tells the user;
// - nobody set the owner again from that change until the value is read and
//   `copySettleMs` have passed by the server's clock (a touch of the helper's
//   property, whose PropertyNotify follows every earlier ownership change and
//   tells the server's time). A client naming the copier's window in a loop
//   thus never gets its value taken: either the copier's own ownership or its
//   next one follows within the settle time, and the copy is dropped (the
//   desktop keeps its text).
// What this cannot tell: a client that names the copier's window once, right
// after the user's copy keys in a program that itself takes no selection then
// (it needs to watch the user's keys on the display); and a client that found the
// conversion's window and writes a chunk in the moment between a read of the
// bridge's and the owner's next chunk, and whose write the bridge reads before the
// owner's: the owner then answers two reads at once for the rest of the transfer,
// and any of its writes that meets another unread one drops the copy.
//
// Every length from X clients is bounded by `limitBytes`: a larger value is
// refused whole, never cut, and transferRefused() says so, at most once per X
// client within `refusalQuietMs`, so a client that offers one again and again
// cannot bury the user in messages.
//
// Main-thread object owned by the X11WindowManager, which routes the selection
// events to it one at a time.

#include "OVPlatform/Core/OVError.h"
#include "OVX11/Wire/XAtom.h"
#include "OVX11/Wire/XTypes.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QClipboard;
class QTimer;
class X11WindowManager;
class XConnection;

// Where the bridge stands: the desktop clipboard's change count at the last
// synchronisation in either direction (-1: none yet), which selections it owns
// for the desktop, and the bytes of an INCR transfer under way from X.
struct X11ClipboardState {
    int64_t syncedChangeCount = -1;
    bool ownsSelection = false;  // CLIPBOARD
    bool ownsPrimary = false;
    std::optional<QByteArray> incoming;
};

class X11ClipboardBridge : public QObject {
    Q_OBJECT
public:
    // The most text carried in either direction, in bytes of its encoded form.
    static constexpr qsizetype limitBytes = 8 * 1024 * 1024;
    // Values up to this size go in one ChangeProperty; larger ones in INCR chunks
    // of this size. It stays below the core protocol's request size, so it works
    // whether or not the server offers BIG-REQUESTS.
    static constexpr qsizetype chunkBytes = 192 * 1024;
    // INCR transfers to X clients at once, and how long one may wait for its
    // requestor before it is dropped.
    static constexpr int maxOutgoingTransfers = 16;
    static constexpr int defaultOutgoingStallMs = 15000;
    // How long after the user's copy a new CLIPBOARD owner is read.
    static constexpr int copyWindowMs = 3000;
    // How long after the copier's new ownership no other may follow before its
    // value is taken: longer than a program takes to answer a copy key, over a
    // slow link too.
    static constexpr int copySettleMs = 300;
    // The longest quiet time after the last chunk of an INCR transfer from X.
    static constexpr int incomingQuietMaxMs = 5000;
    // How long a refusal is not repeated for the same X client.
    static constexpr int refusalQuietMs = 60000;
    // The longest the desktop text stays on PRIMARY for one paste, when the
    // program does not read it sooner (its reply may cross a slow link).
    static constexpr int primaryPasteMs = 10000;

    // The manager must outlive nothing here: the bridge is its member. The desktop
    // clipboard is QGuiApplication's when there is one, else none.
    X11ClipboardBridge(XConnection& connection, X11WindowManager& manager);
    ~X11ClipboardBridge() override;

    // Another desktop clipboard (or none); called before start().
    void setDesktopClipboard(QClipboard* clipboard);
    // How long an INCR transfer waits for its requestor; for transfers started later.
    void setOutgoingStallMs(int ms) { m_outgoingStallMs = ms; }

    // Subscribes to owner changes of CLIPBOARD and PRIMARY on the helper window.
    void start();

    // The user pastes into an X window: own CLIPBOARD with the desktop text when
    // the desktop clipboard changed since the last synchronisation either way.
    // Called by the paste commands for X windows (the paste shortcut chords, the
    // Edit menu's Paste) and by diagnostics, before the paste reaches the client;
    // never because a host window became active.
    void offerPasteboard();
    // The user pastes the desktop text into a program that pastes PRIMARY (the
    // paste key in a classic terminal, before its Shift+Insert): PRIMARY carries
    // the desktop text for that one paste (see above).
    void offerPrimarySelection();
    // That paste is over (also at a middle click, before it reaches X): PRIMARY
    // serves the desktop text no more and is given up.
    void endPrimaryPaste();
    // Asks the owner of `selection` for its text (skipped for PRIMARY while
    // PRIMARY is ours).
    void fetchSelection(uint32_t selection, uint32_t target);
    // The copy key in a classic terminal: the selection its program holds goes
    // to the desktop, PRIMARY or, for one that selects to the clipboard,
    // CLIPBOARD; PRIMARY when the program holds neither.
    void copySelectionOf(uint32_t window);
    // The user copied (or may have) in the X window `window`: the next new owner
    // of CLIPBOARD within copyWindowMs, when it is a window of the same X client,
    // is read onto the desktop clipboard. Window 0 accepts any client (a copy
    // whose window is not known).
    void userCopied(uint32_t window);
    bool awaitsUserCopy() const;

    // Selection events, routed by the manager.
    void selectionRequested(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property, uint32_t time);
    void selectionCleared(uint32_t selection);
    // A new owner as the server reports it (XFIXES), with the selection's
    // last-change time; owner 0 when the owner's window or client went.
    void selectionOwnerChanged(uint32_t selection, uint32_t owner, uint32_t changedAt = 0);
    // A SelectionNotify: read only when it answers, on the window made for it,
    // the conversion the bridge waits for.
    QCoro::Task<void> selectionArrived(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property,
                                       uint32_t time);
    // A property of the helper window changed (the server's answer to a touch).
    QCoro::Task<void> helperPropertyChanged(uint32_t atom, bool deleted);
    // The window made for the conversion under way, if any.
    bool receivesOn(uint32_t window) const;
    // A property of that window changed, at the server's time.
    QCoro::Task<void> transferPropertyChanged(uint32_t atom, bool deleted, uint32_t time);
    // A property of another window changed: true when it belonged to an INCR
    // transfer to that window (the requestor took a chunk).
    bool requestorPropertyChanged(uint32_t window, uint32_t atom, bool deleted);
    void windowDestroyed(uint32_t window);
    // Events were dropped unread: a conversion under way can no longer tell its
    // owner's writes from others', and is dropped.
    void eventsLost();

    // Whether a conversion or a copied value waits (for its answer, its INCR
    // chunks or the settle time).
    bool fetching() const { return m_request.has_value(); }

    const X11ClipboardState& state() const { return m_state; }
    // INCR transfers completed in each direction since start.
    int incrementalSent() const { return m_incrementalSent; }
    int incrementalReceived() const { return m_incrementalReceived; }
    int outgoingTransfers() const { return int(m_outgoing.size()); }

signals:
    // A value was too large to carry; the text is for the user, worded where it
    // is shown.
    void transferRefused(const SharedWording& message);

private:
    struct Outgoing;
    using OutgoingKey = QPair<uint32_t, uint32_t>;  // requestor, property
    // The conversion the bridge asked for and waits for, until its value is
    // stored or dropped.
    struct Request {
        uint32_t selection = 0;
        uint32_t target = 0;
        uint32_t time = 0;
        uint32_t client = 0;              // whose value it reads (its resource base; 0: unknown)
        bool userCopy = false;            // the user's copy: any new owner drops it, and it settles
        uint32_t changedAt = 0;           // server time of the ownership it reads
        bool markerSent = false;          // the helper's property was touched to learn the server's time
        std::optional<QByteArray> value;  // read, waiting for the settle time
        bool latin1 = false;
        bool ownerGone = false;  // the owner went meanwhile: X holds nothing now
        // The requestor made for this conversion alone, and what happened to its
        // property: writes and deletions by anyone, and the bridge's reads, each
        // of which deleted what it read.
        uint32_t window = 0;
        bool answered = false;  // the owner's SelectionNotify came
        int writes = 0;
        int deletions = 0;
        int reads = 0;
        uint32_t deletedAt = 0;    // server time of the last deletion
        int slowestAnswerMs = 0;   // the owner's longest wait from a deletion to its chunk
        bool complete = false;     // the whole value is read: nothing more may be written
        uint32_t completedAt = 0;  // server time of the last chunk of an INCR transfer
        int quietMs = 0;           // nothing may be written for this long after it
    };

    uint32_t atom(XAtom which) const;
    QString desktopText() const;
    void desktopChanged();
    void offer(const QString& text, int64_t at);
    const QByteArray& offeredBytes(bool latin1);
    void withdraw();
    void releasePrimary();
    // `client`: the X client the refused value came from (its resource base), 0
    // for the user's own paste.
    void refuseTooLarge(bool towardsDesktop, uint32_t client);
    uint32_t clientOf(uint32_t window) const;
    bool serveValue(uint32_t requestor, uint32_t property, uint32_t type, const QByteArray& bytes);
    void sendChunk(const OutgoingKey& key);
    void dropOutgoing(const OutgoingKey& key);
    void startFetch(uint32_t selection, uint32_t target, uint32_t client, bool userCopy);
    void dropFetch();
    // Someone else wrote into the conversion: dropped, and the user told.
    void interfered();
    // Reads the conversion's value or chunk, deleting it; nothing when it is
    // absent, or when the fetch ended meanwhile.
    QCoro::Task<std::optional<XProperty>> takeValue();
    void received(const QByteArray& bytes, bool latin1);
    int settleRemainingMs() const;
    void settle();
    void askServerTime();
    void store();
    void storeOnPasteboard(const QByteArray& bytes, bool latin1);
    void notify(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property, uint32_t time);

    XConnection& m_connection;
    X11WindowManager& m_manager;
    QPointer<QClipboard> m_desktop;
    QMetaObject::Connection m_desktopWatch;

    X11ClipboardState m_state;
    // The desktop clipboard's changes not made by the bridge itself.
    int64_t m_changeCount = 0;
    bool m_writingDesktop = false;
    // What the user handed to X, and the change count it was taken at; its two
    // encodings are made once and shared by every transfer.
    QString m_offered;
    int64_t m_offeredAt = -1;
    std::optional<QByteArray> m_offeredUtf8;
    std::optional<QByteArray> m_offeredLatin1;

    // A new fetch starts a new serial, so a read that finishes late cannot feed
    // an abandoned INCR transfer.
    uint64_t m_fetchSerial = 0;
    std::optional<Request> m_request;
    QTimer* m_settleTimer = nullptr;
    // The owners the server last named for CLIPBOARD and PRIMARY (0: none).
    uint32_t m_clipboardOwner = 0;
    uint32_t m_primaryOwner = 0;
    // When the server last made the helper PRIMARY's owner, while it is; giving
    // PRIMARY up names this time.
    std::optional<uint32_t> m_primaryTakenAt;
    QTimer* m_primaryPasteTimer = nullptr;
    // Until when a new CLIPBOARD owner counts as the user's copy.
    std::optional<QDeadlineTimer> m_copyArmed;
    std::optional<uint32_t> m_copyClient;  // the client copied in; none: any
    // When each client's last refusal was told, kept for a bounded set of clients.
    QHash<uint64_t, QDeadlineTimer> m_refusalQuiet;

    QHash<OutgoingKey, std::shared_ptr<Outgoing>> m_outgoing;
    int m_outgoingStallMs = defaultOutgoingStallMs;
    int m_incrementalSent = 0;
    int m_incrementalReceived = 0;
};
