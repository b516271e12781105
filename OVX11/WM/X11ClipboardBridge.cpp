#include "OVX11/WM/X11ClipboardBridge.h"

#include "OVL10n/L10n.h"
#include "OVX11/WM/X11WindowManager.h"
#include "OVX11/Wire/XConnection.h"
#include "OVX11/Wire/XWire.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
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
    for (XAtom selection : {XAtom::clipboard, XAtom::primary})
        m_connection.xfixesSelectSelectionInput(m_manager.extensions(), m_manager.helperWindow(), atom(selection),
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
    endPrimaryPaste();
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
        shareWording(towardsDesktop ? LLater(QStringLiteral("The text copied in an X11 window is larger than 8 MB and "
                                                            "was not put on the clipboard."))
                                    : LLater(QStringLiteral("The text on the clipboard is larger than 8 MB and can’t "
                                                            "be pasted into X11 windows."))));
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
    if (!m_primaryPasteTimer) {
        m_primaryPasteTimer = new QTimer(this);
        m_primaryPasteTimer->setSingleShot(true);
        m_primaryPasteTimer->setInterval(primaryPasteMs);
        connect(m_primaryPasteTimer, &QTimer::timeout, this, &X11ClipboardBridge::endPrimaryPaste);
    }
    m_primaryPasteTimer->start();
}

void X11ClipboardBridge::endPrimaryPaste()
{
    if (m_primaryPasteTimer)
        m_primaryPasteTimer->stop();
    if (!m_state.ownsPrimary)
        return;
    m_state.ownsPrimary = false;
    releasePrimary();
}

void X11ClipboardBridge::releasePrimary()
{
    // Given up with the time the server took it at, never CurrentTime: once anyone
    // took PRIMARY later the server ignores the request, so a selection made in X
    // meanwhile stays. Until that time is known (the server's notice of the
    // bridge's ownership is on its way) requests are refused, and the notice
    // gives it up when it comes.
    if (m_state.ownsPrimary || !m_primaryTakenAt)
        return;
    m_connection.setSelectionOwner(0, atom(XAtom::primary), *m_primaryTakenAt);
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
    // The program pasting PRIMARY has its text (a transfer in chunks goes on
    // without the ownership): PRIMARY is X's again.
    if (answered != 0 && selection == atom(XAtom::primary) && *which != XAtom::targets && *which != XAtom::timestamp)
        endPrimaryPaste();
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
    if (selection == atom(XAtom::clipboard)) {
        m_state.ownsSelection = false;
    } else if (selection == atom(XAtom::primary)) {
        m_state.ownsPrimary = false;
        m_primaryTakenAt.reset();
        if (m_primaryPasteTimer)
            m_primaryPasteTimer->stop();
    }
}
