#include "OVX11/WM/X11ClipboardBridge.h"

#include "OVL10n/L10n.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XWire.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <QTimer>

namespace {

// XFIXES selection events: a new owner, the owner's window destroyed, its client gone.
constexpr uint32_t selectionEventMask = 7;
constexpr uint8_t selectionNotifyCode = 31;

}  // namespace

// One value going to an X client in INCR chunks: each deletion of the property by
// the requestor asks for the next chunk; an empty chunk ends it.
struct X11ClipboardBridge::Outgoing {
    uint32_t type = 0;
    QByteArray bytes;
    qsizetype offset = 0;
    QTimer* stall = nullptr;  // owned by the bridge; drops a requestor that stopped reading
};

X11ClipboardBridge::X11ClipboardBridge(XConnection& connection, X11WindowManager& manager)
    : m_connection(connection), m_manager(manager)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        setDesktopClipboard(QGuiApplication::clipboard());
}

X11ClipboardBridge::~X11ClipboardBridge() = default;

void X11ClipboardBridge::setDesktopClipboard(QClipboard* clipboard)
{
    disconnect(m_desktopWatch);
    m_desktop = clipboard;
    if (clipboard)
        m_desktopWatch = connect(clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                desktopChanged();
        });
}

uint32_t X11ClipboardBridge::atom(XAtom which) const
{
    return m_manager.atoms().id(which);
}

void X11ClipboardBridge::start()
{
    m_connection.xfixesSelectSelectionInput(m_manager.extensions(), m_manager.helperWindow(), atom(XAtom::clipboard),
                                            selectionEventMask);
}

QString X11ClipboardBridge::desktopText() const
{
    if (!m_desktop)
        return {};
    const QMimeData* data = m_desktop->mimeData(QClipboard::Clipboard);
    return data && data->hasText() ? data->text() : QString();
}

void X11ClipboardBridge::desktopChanged()
{
    if (m_writingDesktop)
        return;
    ++m_changeCount;
    // The desktop no longer holds what the user handed to X: stop serving it.
    if (m_state.ownsSelection || m_state.ownsPrimary || !m_offered.isEmpty())
        withdraw();
}

void X11ClipboardBridge::withdraw()
{
    // The server still names the helper as owner; requests are refused from now
    // on. Giving the selection up with SetSelectionOwner(None) could, in a race,
    // clear the ownership an X client has just taken.
    m_state.ownsSelection = false;
    m_state.ownsPrimary = false;
    offer({}, -1);
}

void X11ClipboardBridge::offer(const QString& text, int64_t at)
{
    m_offered = text;
    m_offeredAt = at;
    m_offeredUtf8.reset();
    m_offeredLatin1.reset();
    if (text.size() > limitBytes || offeredBytes(false).size() > limitBytes)
        refuseTooLarge(false, 0);
}

const QByteArray& X11ClipboardBridge::offeredBytes(bool latin1)
{
    std::optional<QByteArray>& bytes = latin1 ? m_offeredLatin1 : m_offeredUtf8;
    if (!bytes) {
        // Beyond the limit in characters it is beyond it in bytes: never encoded.
        if (m_offered.size() > limitBytes)
            bytes = QByteArray();
        else
            bytes = latin1 ? m_offered.toLatin1() : m_offered.toUtf8();
    }
    return *bytes;
}

uint32_t X11ClipboardBridge::clientOf(uint32_t window) const
{
    // Every client's resource ids share the bits outside the server's id mask.
    return window & ~m_connection.setup().resourceIDMask;
}

void X11ClipboardBridge::refuseTooLarge(bool towardsDesktop, uint32_t client)
{
    // Told once per client for a while: an owner that re-offers an oversized
    // value in a loop must not turn each attempt into a message.
    const uint64_t slot = (uint64_t(client) << 1) | (towardsDesktop ? 1 : 0);
    if (auto it = m_refusalQuiet.constFind(slot); it != m_refusalQuiet.cend() && !it->hasExpired())
        return;
    if (m_refusalQuiet.size() >= 256) {
        for (auto it = m_refusalQuiet.begin(); it != m_refusalQuiet.end();)
            it = it->hasExpired() ? m_refusalQuiet.erase(it) : std::next(it);
        if (m_refusalQuiet.size() >= 256)
            return;  // a flood of clients: what was said already covers it
    }
    m_refusalQuiet.insert(slot, QDeadlineTimer(refusalQuietMs));
    emit transferRefused(
        towardsDesktop ? L("The text copied in an X11 window is larger than 8 MB and was not put on the clipboard.")
                       : L("The text on the clipboard is larger than 8 MB and can’t be pasted into X11 windows."));
}

// ---------------------------------------------------------------- towards X

void X11ClipboardBridge::offerPasteboard()
{
    if (m_changeCount == m_state.syncedChangeCount)
        return;
    m_state.syncedChangeCount = m_changeCount;
    // Taken before the read: a change while the desktop answers makes the offer
    // stale at once rather than serving text the user did not paste.
    const int64_t at = m_changeCount;
    const QString text = desktopText();
    if (text.isEmpty())
        return;
    offer(text, at);
    m_state.ownsSelection = true;
    m_connection.setSelectionOwner(m_manager.helperWindow(), atom(XAtom::clipboard));
}

void X11ClipboardBridge::offerPrimarySelection()
{
    const int64_t at = m_changeCount;
    const QString text = desktopText();
    if (text.isEmpty())
        return;
    offer(text, at);
    m_state.ownsPrimary = true;
    m_connection.setSelectionOwner(m_manager.helperWindow(), atom(XAtom::primary));
}

void X11ClipboardBridge::selectionRequested(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property,
                                            uint32_t time)
{
    // Obsolete clients name no property: the answer goes under the target's name.
    const uint32_t reply = property != 0 ? property : target;
    bool ours = (selection == atom(XAtom::clipboard) && m_state.ownsSelection)
                || (selection == atom(XAtom::primary) && m_state.ownsPrimary);
    if (ours && m_offeredAt != m_changeCount) {
        withdraw();
        ours = false;
    }
    const std::optional<XAtom> which = ours ? m_manager.atoms().atom(target) : std::nullopt;
    uint32_t answered = 0;
    if (which) {
        switch (*which) {
        case XAtom::targets: {
            ByteWriter w;
            for (XAtom a : {XAtom::targets, XAtom::timestamp, XAtom::utf8String, XAtom::textPlainUTF8, XAtom::string,
                            XAtom::text})
                w.u32(atom(a));
            m_connection.changeProperty(requestor, reply, atom(XAtom::atom), 32, w.bytes);
            answered = reply;
            break;
        }
        case XAtom::timestamp: {
            ByteWriter w;
            w.u32(m_manager.estimatedServerTime());
            m_connection.changeProperty(requestor, reply, atom(XAtom::integer), 32, w.bytes);
            answered = reply;
            break;
        }
        case XAtom::string:
        case XAtom::utf8String:
        case XAtom::text:
        case XAtom::textPlainUTF8: {
            // STRING is Latin-1, other characters replaced; the rest UTF-8, with
            // TEXT answered as UTF8_STRING and the others under their own name.
            const bool latin1 = *which == XAtom::string;
            const QByteArray& bytes = offeredBytes(latin1);
            const uint32_t type = *which == XAtom::text ? atom(XAtom::utf8String) : target;
            if (!bytes.isEmpty() && bytes.size() <= limitBytes && serveValue(requestor, reply, type, bytes))
                answered = reply;
            break;
        }
        default:
            break;  // MULTIPLE, COMPOUND_TEXT and the rest are refused
        }
    }
    notify(requestor, selection, target, answered, time);
}

bool X11ClipboardBridge::serveValue(uint32_t requestor, uint32_t property, uint32_t type, const QByteArray& bytes)
{
    if (bytes.size() <= chunkBytes) {
        m_connection.changeProperty(requestor, property, type, 8, bytes);
        return true;
    }
    const OutgoingKey key(requestor, property);
    dropOutgoing(key);
    if (m_outgoing.size() >= maxOutgoingTransfers)
        return false;
    // The requestor's deletions of the property drive the transfer, so we must see
    // them; windows the manager tracks report their properties already.
    if (!m_manager.watchesProperties(requestor))
        m_connection.changeWindowEventMask(requestor, X11WindowManager::propertyChangeMask);
    ByteWriter size;
    size.u32(uint32_t(bytes.size()));
    m_connection.changeProperty(requestor, property, atom(XAtom::incr), 32, size.bytes);

    auto transfer = std::make_shared<Outgoing>();
    transfer->type = type;
    transfer->bytes = bytes;
    transfer->stall = new QTimer(this);
    transfer->stall->setSingleShot(true);
    transfer->stall->setInterval(m_outgoingStallMs);
    connect(transfer->stall, &QTimer::timeout, this, [this, key] { dropOutgoing(key); });
    transfer->stall->start();
    m_outgoing.insert(key, transfer);
    return true;
}

bool X11ClipboardBridge::requestorPropertyChanged(uint32_t window, uint32_t atomID, bool deleted)
{
    const OutgoingKey key(window, atomID);
    if (!m_outgoing.contains(key))
        return false;
    if (deleted)
        sendChunk(key);  // a new value is our own chunk arriving
    return true;
}

void X11ClipboardBridge::sendChunk(const OutgoingKey& key)
{
    const std::shared_ptr<Outgoing> transfer = m_outgoing.value(key);
    if (!transfer)
        return;
    const qsizetype length = std::min(chunkBytes, transfer->bytes.size() - transfer->offset);
    m_connection.changeProperty(key.first, key.second, transfer->type, 8,
                                QByteArrayView(transfer->bytes).sliced(transfer->offset, length));
    transfer->offset += length;
    if (length == 0) {
        ++m_incrementalSent;
        dropOutgoing(key);
        return;
    }
    transfer->stall->start();
}

void X11ClipboardBridge::dropOutgoing(const OutgoingKey& key)
{
    const std::shared_ptr<Outgoing> transfer = m_outgoing.take(key);
    if (!transfer)
        return;
    transfer->stall->stop();
    transfer->stall->deleteLater();  // it may be the timer whose timeout runs now
    for (auto it = m_outgoing.cbegin(); it != m_outgoing.cend(); ++it)
        if (it.key().first == key.first)
            return;
    if (!m_manager.watchesProperties(key.first))
        m_connection.changeWindowEventMask(key.first, 0);
}

void X11ClipboardBridge::windowDestroyed(uint32_t window)
{
    for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
        if (it.key().first == window) {
            it.value()->stall->stop();
            it.value()->stall->deleteLater();
            it = m_outgoing.erase(it);
        } else {
            ++it;
        }
    }
}

void X11ClipboardBridge::notify(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property,
                                uint32_t time)
{
    ByteWriter w;
    w.u8(selectionNotifyCode);
    w.u8(0);
    w.u16(0);  // sequence
    w.u32(time);
    w.u32(requestor);
    w.u32(selection);
    w.u32(target);
    w.u32(property);
    w.zeros(8);
    m_connection.sendEvent(requestor, 0, w.bytes);
}

void X11ClipboardBridge::selectionCleared(uint32_t selection)
{
    if (selection == atom(XAtom::clipboard))
        m_state.ownsSelection = false;
    else if (selection == atom(XAtom::primary))
        m_state.ownsPrimary = false;
}

// ---------------------------------------------------------------- towards the desktop

void X11ClipboardBridge::selectionOwnerChanged(uint32_t selection, uint32_t owner)
{
    if (selection != atom(XAtom::clipboard))
        return;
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

void X11ClipboardBridge::startFetch(uint32_t selection, uint32_t target, uint32_t client, bool userCopy)
{
    dropFetch();
    Request request;
    request.selection = selection;
    request.target = target;
    request.time = m_manager.estimatedServerTime();
    request.client = client;
    request.userCopy = userCopy;
    request.settled = QDeadlineTimer(userCopy ? copySettleMs : 0);
    request.changedAt = m_manager.estimatedServerTime();
    m_request = std::move(request);
    const uint32_t helper = m_manager.helperWindow();
    m_connection.deleteProperty(helper, atom(XAtom::orvSelection));
    m_connection.convertSelection(helper, selection, target, atom(XAtom::orvSelection), m_request->time);
}

void X11ClipboardBridge::dropFetch()
{
    // Reads under way finish into nothing: the serial tells them.
    ++m_fetchSerial;
    m_request.reset();
    m_state.incoming.reset();
    if (m_settleTimer)
        m_settleTimer->stop();
}

QCoro::Task<void> X11ClipboardBridge::selectionArrived(uint32_t selection, uint32_t target, uint32_t property,
                                                       uint32_t time)
{
    // Any client can send the helper a SelectionNotify and write its property:
    // only the answer to the conversion under way is read, and one that names
    // another conversion ends it (an owner copies the request's fields, so that
    // is a forgery or a confused owner).
    if (!m_request || m_request->value || m_state.incoming)
        co_return;
    const uint32_t slot = atom(XAtom::orvSelection);
    if (selection != m_request->selection || target != m_request->target || time != m_request->time
        || (property != 0 && property != slot)) {
        dropFetch();
        co_return;
    }
    if (property == 0) {
        // Refused; an owner without UTF8_STRING may have STRING.
        const Request refused = *m_request;
        dropFetch();
        if (target == atom(XAtom::utf8String))
            startFetch(selection, atom(XAtom::string), refused.client, refused.userCopy);
        co_return;
    }
    QPointer<X11ClipboardBridge> self(this);
    XConnection& connection = m_connection;
    const uint32_t helper = m_manager.helperWindow();
    const uint64_t serial = m_fetchSerial;
    std::optional<XProperty> value;
    try {
        value = co_await connection.property(helper, slot, true, int(limitBytes));
    } catch (const std::exception&) {
        co_return;
    }
    if (!self || serial != m_fetchSerial || !m_request)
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
        // A read deletes the property only when it took everything.
        m_connection.deleteProperty(helper, slot);
        refuseTooLarge(true, m_request->client);
        dropFetch();
        co_return;
    }
    received(value->data, value->type == atom(XAtom::string));
}

QCoro::Task<void> X11ClipboardBridge::helperPropertyChanged(uint32_t atomID, bool deleted)
{
    const uint32_t slot = atom(XAtom::orvSelection);
    if (atomID != slot || deleted || !m_request)
        co_return;
    if (m_request->value) {
        // The server's answer to the touch of the property: every ownership the
        // server took before it has been handled by now.
        if (m_request->markerSent)
            settle();
        co_return;
    }
    if (!m_state.incoming)
        co_return;
    QPointer<X11ClipboardBridge> self(this);
    XConnection& connection = m_connection;
    const uint32_t helper = m_manager.helperWindow();
    const uint64_t serial = m_fetchSerial;
    std::optional<XProperty> chunk;
    try {
        chunk = co_await connection.property(helper, slot, true, int(limitBytes));
    } catch (const std::exception&) {
        co_return;
    }
    if (!self || serial != m_fetchSerial || !m_request || !m_state.incoming || !chunk)
        co_return;
    if (chunk->isTruncated() || m_state.incoming->size() + chunk->data.size() > limitBytes) {
        // Abandoned whole: later chunks are not read, the desktop keeps its text.
        if (chunk->isTruncated())
            m_connection.deleteProperty(helper, slot);
        refuseTooLarge(true, m_request->client);
        dropFetch();
        co_return;
    }
    if (!chunk->data.isEmpty()) {
        m_state.incoming->append(chunk->data);
        co_return;
    }
    const QByteArray bytes = std::move(*m_state.incoming);
    m_state.incoming.reset();
    ++m_incrementalReceived;
    received(bytes, chunk->type == atom(XAtom::string));
}

void X11ClipboardBridge::received(const QByteArray& bytes, bool latin1)
{
    m_request->value = bytes;
    m_request->latin1 = latin1;
    if (!m_request->userCopy) {
        store();
        return;
    }
    askServerTime();
}

void X11ClipboardBridge::askServerTime()
{
    // A copy settles by the server's clock, not by this process's, which a
    // busy event loop may hold up: the helper's property is touched, and the
    // PropertyNotify that answers comes after every ownership change the server
    // made before it, and tells the server's time.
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
    m_settleTimer->start(int(std::max<qint64>(1, m_request->settled.remainingTime())));
}

void X11ClipboardBridge::settle()
{
    if (!m_request || !m_request->value)
        return;
    const int32_t elapsed = int32_t(m_manager.estimatedServerTime() - m_request->changedAt);
    if (elapsed < copySettleMs) {
        m_request->markerSent = false;
        m_request->settled = QDeadlineTimer(copySettleMs - std::max(elapsed, 0));
        askServerTime();
        return;
    }
    m_connection.deleteProperty(m_manager.helperWindow(), atom(XAtom::orvSelection));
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
