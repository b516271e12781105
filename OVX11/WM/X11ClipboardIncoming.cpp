// The clipboard bridge towards the desktop: which new owner of CLIPBOARD is read,
// the conversion on a window of its own, its INCR chunks held to the owner's pace,
// and the text put on the desktop clipboard.

#include "OVX11/WM/X11ClipboardBridge.h"

#include "OVL10n/L10n.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"

#include <QClipboard>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <exception>

void X11ClipboardBridge::selectionOwnerChanged(uint32_t selection, uint32_t owner, uint32_t changedAt)
{
    if (selection == atom(XAtom::primary)) {
        // PRIMARY is watched only to know whose it is, and when the bridge took
        // it: it is never read on its own.
        m_primaryOwner = owner;
        if (owner == m_manager.helperWindow() && changedAt != 0) {
            m_primaryTakenAt = changedAt;
            releasePrimary();  // a paste that ended before this notice came
        } else {
            m_primaryTakenAt.reset();
        }
        return;
    }
    if (selection != atom(XAtom::clipboard))
        return;
    m_clipboardOwner = owner;
    if (owner != 0 && m_request && m_request->userCopy) {
        // Someone set the owner again while the copy was read or settling: the
        // value may have come from whoever set it first, not from the copier.
        dropFetch();
        m_copyArmed.reset();
        m_state.syncedChangeCount = -1;
    }
    if (owner == m_manager.helperWindow())
        return;
    if (owner == 0) {
        // The X program that held CLIPBOARD is gone and nobody holds it now: the
        // next paste into X offers the desktop text again, even unchanged. A value
        // it already handed over stays good.
        m_state.syncedChangeCount = -1;
        if (m_request)
            m_request->ownerGone = true;
        return;
    }
    m_state.ownsSelection = false;
    // X holds another value than the desktop now: the next paste offers the
    // desktop text again, even unchanged.
    m_state.syncedChangeCount = -1;
    // A client taking CLIPBOARD on its own is no copy of the user's: the desktop
    // text stays. Only the first new owner after the user's copy is read, when
    // its window is the copier's.
    if (!awaitsUserCopy() || (m_copyClient && *m_copyClient != clientOf(owner)))
        return;
    m_copyArmed.reset();
    startFetch(selection, atom(XAtom::utf8String), clientOf(owner), true);
}

void X11ClipboardBridge::userCopied(uint32_t window)
{
    m_copyArmed = QDeadlineTimer(copyWindowMs);
    m_copyClient = window != 0 ? std::optional<uint32_t>(clientOf(window)) : std::nullopt;
}

bool X11ClipboardBridge::awaitsUserCopy() const
{
    return m_copyArmed && !m_copyArmed->hasExpired();
}

void X11ClipboardBridge::fetchSelection(uint32_t selection, uint32_t target)
{
    if (selection == atom(XAtom::primary) && m_state.ownsPrimary)
        return;  // our own value: nothing new to fetch
    startFetch(selection, target, 0, false);
}

void X11ClipboardBridge::copySelectionOf(uint32_t window)
{
    // The program's selection is PRIMARY unless it keeps it on CLIPBOARD only
    // (xterm's selectToClipboard): by the owners the server last named.
    const uint32_t client = clientOf(window);
    const auto holds = [&](uint32_t owner) { return owner != 0 && clientOf(owner) == client; };
    const bool clipboardOnly = holds(m_clipboardOwner) && !holds(m_primaryOwner);
    fetchSelection(atom(clipboardOnly ? XAtom::clipboard : XAtom::primary), atom(XAtom::utf8String));
}

bool X11ClipboardBridge::receivesOn(uint32_t window) const
{
    return window != 0 && m_request && m_request->window == window;
}

void X11ClipboardBridge::startFetch(uint32_t selection, uint32_t target, uint32_t client, bool userCopy)
{
    dropFetch();
    Request request;
    request.selection = selection;
    request.target = target;
    request.time = m_manager.estimatedServerTime();
    request.client = client;
    request.userCopy = userCopy;
    request.changedAt = m_manager.estimatedServerTime();
    // The conversion is answered on a window made for it alone: only the server
    // and the owner it asks are told of it, and every write there is counted
    // against the owner's pace.
    try {
        request.window = m_connection.createHelperWindow(m_manager.helperWindow(),
                                                         X11WindowManager::propertyChangeMask);
    } catch (const std::exception&) {
        return;  // the connection has closed
    }
    // Its writes are counted one by one, so none may be merged with another.
    m_connection.events()->keepEveryPropertyChangeOf(request.window);
    m_request = std::move(request);
    m_connection.convertSelection(m_request->window, selection, target, atom(XAtom::orvSelection), m_request->time);
}

void X11ClipboardBridge::dropFetch()
{
    // Reads under way finish into nothing: the serial tells them. With the window
    // gone, whatever anyone still writes for this conversion fails at the server.
    ++m_fetchSerial;
    if (m_request) {
        m_connection.destroyWindow(m_request->window);
        m_connection.events()->keepEveryPropertyChangeOf(0);
    }
    m_request.reset();
    m_state.incoming.reset();
    if (m_settleTimer)
        m_settleTimer->stop();
}

void X11ClipboardBridge::eventsLost()
{
    if (m_request)
        interfered();
}

void X11ClipboardBridge::interfered()
{
    dropFetch();
    emit transferRefused(
        shareWording(LLater(QStringLiteral("Another X11 program wrote into the text copied in an X11 window, so "
                                           "it was not put on the clipboard."))));
}

QCoro::Task<std::optional<XProperty>> X11ClipboardBridge::takeValue()
{
    // Reading deletes the value when it took all of it; the owner of an INCR
    // transfer writes its next chunk in answer.
    QPointer<X11ClipboardBridge> self(this);
    XConnection& connection = m_connection;
    const uint32_t window = m_request->window;
    const uint64_t serial = m_fetchSerial;
    std::optional<XProperty> value;
    try {
        value = co_await connection.property(window, atom(XAtom::orvSelection), true, int(limitBytes));
    } catch (const std::exception&) {
        // The window is ours: it fails only when someone destroyed it.
        if (self && serial == m_fetchSerial)
            dropFetch();
        co_return std::nullopt;
    }
    if (!self || serial != m_fetchSerial || !m_request)
        co_return std::nullopt;
    if (value && !value->isTruncated())
        ++m_request->reads;
    co_return value;
}

QCoro::Task<void> X11ClipboardBridge::selectionArrived(uint32_t requestor, uint32_t selection, uint32_t target,
                                                       uint32_t property, uint32_t time)
{
    // Any client can send a SelectionNotify: only one on the conversion's own
    // window is read, and one there that names another conversion ends it (an
    // owner copies the request's fields, so that is a forgery or a confused owner).
    if (!receivesOn(requestor) || m_request->answered)
        co_return;
    const uint32_t slot = atom(XAtom::orvSelection);
    if (selection != m_request->selection || target != m_request->target || time != m_request->time
        || (property != 0 && property != slot)) {
        interfered();
        co_return;
    }
    m_request->answered = true;
    if (property == 0) {
        // Refused; an owner without UTF8_STRING may have STRING.
        const Request refused = *m_request;
        dropFetch();
        if (target == atom(XAtom::utf8String))
            startFetch(selection, atom(XAtom::string), refused.client, refused.userCopy);
        co_return;
    }
    if (m_request->writes > 1) {
        // The owner writes its answer once: someone else wrote there too.
        interfered();
        co_return;
    }
    const uint64_t serial = m_fetchSerial;
    const std::optional<XProperty> value = co_await takeValue();
    if (serial != m_fetchSerial || !m_request)
        co_return;
    if (!value) {
        dropFetch();
        co_return;
    }
    if (value->type == atom(XAtom::incr)) {
        // The value carries a lower bound of the size; refuse at once what cannot fit.
        const QList<uint32_t> hint = value->longs();
        if (!hint.isEmpty() && hint.first() > uint32_t(limitBytes)) {
            refuseTooLarge(true, m_request->client);
            dropFetch();
            co_return;
        }
        m_state.incoming = QByteArray();  // the read deleted the property: the owner sends the first chunk
        co_return;
    }
    if (value->isTruncated()) {
        refuseTooLarge(true, m_request->client);
        dropFetch();
        co_return;
    }
    m_request->complete = true;
    received(value->data, value->type == atom(XAtom::string));
}

QCoro::Task<void> X11ClipboardBridge::transferPropertyChanged(uint32_t atomID, bool deleted, uint32_t time)
{
    if (!m_request)
        co_return;
    // Core X does not say who wrote a property. Only the owner knows this window,
    // and it writes once before its answer and, in a transfer in chunks, once
    // after each of the bridge's reads (which delete): a write out of that pace,
    // a deletion the bridge did not make, another property, or a write after the
    // last chunk is someone else's, and the whole copy is dropped.
    if (atomID != atom(XAtom::orvSelection)) {
        interfered();
        co_return;
    }
    if (deleted) {
        if (++m_request->deletions > m_request->reads)
            interfered();
        else
            m_request->deletedAt = time;
        co_return;
    }
    ++m_request->writes;
    if (!m_request->answered)
        co_return;  // counted; the answer checks it
    if (!m_state.incoming || m_request->complete || m_request->writes > m_request->reads + 1) {
        interfered();
        co_return;
    }
    m_request->slowestAnswerMs = std::max(m_request->slowestAnswerMs, int32_t(time - m_request->deletedAt));
    const uint64_t serial = m_fetchSerial;
    const std::optional<XProperty> chunk = co_await takeValue();
    if (serial != m_fetchSerial || !m_request || !m_state.incoming)
        co_return;
    if (!chunk) {
        interfered();  // deleted before the bridge could read it
        co_return;
    }
    if (chunk->isTruncated() || m_state.incoming->size() + chunk->data.size() > limitBytes) {
        // Abandoned whole: later chunks are not read, the desktop keeps its text.
        refuseTooLarge(true, m_request->client);
        dropFetch();
        co_return;
    }
    if (!chunk->data.isEmpty()) {
        m_state.incoming->append(chunk->data);
        co_return;
    }
    // The empty chunk ends the transfer, unless someone else wrote it: the owner
    // then still answers a read of the bridge's, at its own pace. Whatever comes
    // within four times the owner's slowest answer drops the copy.
    m_request->complete = true;
    m_request->completedAt = time;
    m_request->quietMs = std::clamp(4 * m_request->slowestAnswerMs + 50, copySettleMs, incomingQuietMaxMs);
    ++m_incrementalReceived;
    const QByteArray bytes = std::move(*m_state.incoming);
    m_state.incoming.reset();
    received(bytes, chunk->type == atom(XAtom::string));
}

QCoro::Task<void> X11ClipboardBridge::helperPropertyChanged(uint32_t atomID, bool deleted)
{
    // The server's answer to the touch of the helper's property: every ownership
    // change and every write the server took before it has been handled by now.
    if (atomID == atom(XAtom::orvSelection) && !deleted && m_request && m_request->value && m_request->markerSent)
        settle();
    co_return;
}

void X11ClipboardBridge::received(const QByteArray& bytes, bool latin1)
{
    m_request->value = bytes;
    m_request->latin1 = latin1;
    if (!m_request->userCopy && m_request->quietMs == 0) {
        store();
        return;
    }
    askServerTime();
}

int X11ClipboardBridge::settleRemainingMs() const
{
    // By the server's clock: the user's copy settles from its ownership change, a
    // transfer in chunks from its last chunk.
    const uint32_t now = m_manager.estimatedServerTime();
    int remaining = 0;
    if (m_request->userCopy)
        remaining = copySettleMs - int32_t(now - m_request->changedAt);
    if (m_request->quietMs > 0)
        remaining = std::max(remaining, m_request->quietMs - int32_t(now - m_request->completedAt));
    return remaining;
}

void X11ClipboardBridge::askServerTime()
{
    // A copy settles by the server's clock, not by this process's, which a
    // busy event loop may hold up: the helper's property is touched, and the
    // PropertyNotify that answers comes after every ownership change and every
    // write the server made before it, and tells the server's time.
    if (!m_settleTimer) {
        m_settleTimer = new QTimer(this);
        m_settleTimer->setSingleShot(true);
        connect(m_settleTimer, &QTimer::timeout, this, [this] {
            if (!m_request || !m_request->value)
                return;
            m_request->markerSent = true;
            m_connection.changeProperty(m_manager.helperWindow(), atom(XAtom::orvSelection), atom(XAtom::utf8String), 8,
                                        QByteArrayView());
        });
    }
    m_settleTimer->start(std::max(1, settleRemainingMs()));
}

void X11ClipboardBridge::settle()
{
    if (!m_request || !m_request->value)
        return;
    if (settleRemainingMs() > 0) {
        m_request->markerSent = false;
        askServerTime();
        return;
    }
    store();
}

void X11ClipboardBridge::store()
{
    const QByteArray bytes = std::move(*m_request->value);
    const bool latin1 = m_request->latin1;
    const bool ownerGone = m_request->ownerGone;
    dropFetch();
    storeOnPasteboard(bytes, latin1);
    if (ownerGone)
        m_state.syncedChangeCount = -1;
}

void X11ClipboardBridge::storeOnPasteboard(const QByteArray& bytes, bool latin1)
{
    if (bytes.isEmpty())
        return;
    QString text;
    bool decoded = false;
    if (!latin1) {
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8(bytes);
        decoded = !utf8.hasError();
    }
    if (!decoded)
        text = QString::fromLatin1(bytes);
    // An unchanged text is not written again. The comparison reads the desktop
    // clipboard only while this process holds it: reading another program's
    // value waits on that program, which must never hold up the X event loop.
    if (m_desktop && !(m_desktop->ownsClipboard() && desktopText() == text)) {
        m_writingDesktop = true;
        m_desktop->setText(text, QClipboard::Clipboard);
        m_writingDesktop = false;
    }
    // Our own write is never offered back to X.
    m_state.syncedChangeCount = m_changeCount;
}
