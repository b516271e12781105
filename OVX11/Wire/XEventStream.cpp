/*
 * Buffers raw event packets between the reader thread, which calls push, and a consumer, which
 * takes them with waitNext or by awaiting Next; the shared state sits behind m_mutex. Server-sent
 * events that only report a latest state get a Key, and a newer packet with the same key is merged
 * into the queued one in place, keeping its position. Entries are also indexed by subject window,
 * so a server DestroyNotify can discard what is still queued for that window. Counters answer
 * whether a destroy or focus change is pending, the queue is capped with an overflow flag, and
 * after a large flood drains the indexes are rebuilt and heap handed back.
 */
#include "OVX11/Wire/XEventStream.h"

#include "OVPlatform/Core/IdleMemory.h"
#include "OVX11/Wire/XResume.h"
#include "OVX11/Wire/XWire.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>

namespace {

// Core event codes the stream looks into.
constexpr uint8_t focusIn = 9;
constexpr uint8_t focusOut = 10;
constexpr uint8_t createNotify = 16;
constexpr uint8_t destroyNotify = 17;
constexpr uint8_t configureNotify = 22;
constexpr uint8_t configureRequest = 23;
constexpr uint8_t propertyNotify = 28;
constexpr uint8_t selectionClear = 29;

// A flood leaves this many packets behind at its peak before the memory they took
// is handed back to the system once the queue is empty again.
constexpr std::size_t floodPeak = 4096;

// The whole first byte is compared, so a client-sent focus event, with bit 7 set, never counts.
bool isServerFocusChange(const QByteArray& packet)
{
    const uint8_t code = uint8_t(packet[0]);  // bit 7 set: a client sent it
    return code == focusIn || code == focusOut;
}

// Writes the low byte first: 0x1234 becomes 0x34 then 0x12.
void put16(QByteArray& bytes, qsizetype at, uint16_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

}  // namespace

// Taken under the lock because push reads m_bases on the reader thread.
void XEventStream::setBases(XEventBases bases)
{
    std::lock_guard lock(m_mutex);
    m_bases = bases;
}

// Window 0 turns this off, since keyOf only skips the key for a nonzero match.
void XEventStream::keepEveryPropertyChangeOf(uint32_t window)
{
    std::lock_guard lock(m_mutex);
    m_everyPropertyChangeOf = window;
}

// The window is read at offset 8 for codes 16 to 23 except DestroyNotify, and at offset 4 for
// PropertyNotify and the DAMAGE and SHAPE events; anything else gets 0 and is not indexed. The
// code >= 64 test keeps an absent extension's base of 0 from matching.
uint32_t XEventStream::subjectOf(const QByteArray& packet, uint8_t code) const
{
    if (code >= createNotify && code <= configureRequest && code != destroyNotify)
        return XBytes::u32(packet, 8);
    if (code == propertyNotify)
        return XBytes::u32(packet, 4);
    if (code >= 64 && (code == m_bases.damage || code == m_bases.shape))
        return XBytes::u32(packet, 4);
    return 0;
}

// Keys: configure events by window; property changes by window and atom; SelectionClear and XFIXES
// selection events by selection; every XFIXES cursor event under one key; SHAPE by window and
// kind. DAMAGE reports are keyed, and so merged, only once at least damagePressure packets are
// queued.
std::optional<XEventStream::Key> XEventStream::keyOf(const QByteArray& packet, uint8_t code) const
{
    if (uint8_t(packet[0]) & 0x80)
        return std::nullopt;  // sent by a client: passed on as it came
    switch (code) {
    case configureNotify:
    case configureRequest:
        return Key{code, XBytes::u32(packet, 8), 0};
    case propertyNotify:
        // Each change on the window given to keepEveryPropertyChangeOf stays its own entry and is
        // never merged away.
        if (m_everyPropertyChangeOf != 0 && XBytes::u32(packet, 4) == m_everyPropertyChangeOf)
            return std::nullopt;
        return Key{code, XBytes::u32(packet, 4), XBytes::u32(packet, 8)};
    case selectionClear:
        return Key{code, XBytes::u32(packet, 12), 0};
    default:
        break;
    }
    // Extension event codes are 64 or more, so nothing below can match them, and a base of 0 is
    // never reached.
    if (code < 64)
        return std::nullopt;
    if (code == m_bases.xfixes)
        return Key{code, XBytes::u32(packet, 12), 0};
    if (m_bases.xfixes != 0 && code == m_bases.xfixes + 1)
        return Key{code, 0, 0};
    if (code == m_bases.shape)
        return Key{code, XBytes::u32(packet, 4), XBytes::u8(packet, 1)};
    if (code == m_bases.damage && m_queue.size() >= damagePressure)
        return Key{code, XBytes::u32(packet, 4), XBytes::u32(packet, 8)};
    return std::nullopt;
}

void XEventStream::merge(QByteArray& queued, const QByteArray& packet, uint8_t code, const XEventBases& bases)
{
    if (code == configureRequest) {
        // One request with every field either asked for, each at its latest value.
        const uint16_t older = XBytes::u16(queued, 26);
        const uint16_t newer = XBytes::u16(packet, 26);
        QByteArray merged = packet;
        // Each field's mask bit, offset and size: x, y, width, height and border at 16 to 24, the
        // sibling at 12, the stack mode in byte 1.
        static constexpr struct {
            uint16_t bit;
            qsizetype at;
            qsizetype size;
        } fields[] = {{0x01, 16, 2}, {0x02, 18, 2}, {0x04, 20, 2}, {0x08, 22, 2},
                      {0x10, 24, 2}, {0x20, 12, 4}, {0x40, 1, 1}};
        // Example: older mask 0x03 (x, y), newer 0x0C (width, height): x and y are copied from the
        // older packet, width and height stay from the newer, and the mask becomes 0x0F. A field
        // both masks set keeps the newer value.
        for (const auto& field : fields) {
            if ((newer & field.bit) == 0 && (older & field.bit) != 0)
                std::copy_n(queued.constData() + field.at, field.size, merged.data() + field.at);
        }
        put16(merged, 26, uint16_t(older | newer));
        queued = std::move(merged);
        return;
    }
    if (code == bases.damage) {
        // The rectangle covering both reports.
        const int x0 = std::min(XBytes::i16(queued, 16), XBytes::i16(packet, 16));
        const int y0 = std::min(XBytes::i16(queued, 18), XBytes::i16(packet, 18));
        const int x1 = std::max(XBytes::i16(queued, 16) + XBytes::u16(queued, 20),
                                XBytes::i16(packet, 16) + XBytes::u16(packet, 20));
        const int y1 = std::max(XBytes::i16(queued, 18) + XBytes::u16(queued, 22),
                                XBytes::i16(packet, 18) + XBytes::u16(packet, 22));
        QByteArray merged = packet;
        put16(merged, 16, uint16_t(int16_t(x0)));
        put16(merged, 18, uint16_t(int16_t(y0)));
        // Two rectangles far apart can span more than a 16-bit size holds, so the size is clamped.
        put16(merged, 20, uint16_t(std::min(x1 - x0, 65535)));
        put16(merged, 22, uint16_t(std::min(y1 - y0, 65535)));
        queued = std::move(merged);
        return;
    }
    queued = packet;  // the latest state is all that counts
}

// Removes every entry indexed under the window, with its key mapping, and reports whether one was
// the server's own CreateNotify. The entries go even when it returns false; push then still queues
// the DestroyNotify.
bool XEventStream::dropQueuedFor(uint32_t window)
{
    const auto found = m_bySubject.find(window);
    if (found == m_bySubject.end())
        return false;
    bool created = false;
    for (const Queue::iterator& it : found->second) {
        created = created || uint8_t(it->packet[0]) == createNotify;  // the server's own
        if (it->key) {
            const auto keyed = m_byKey.find(*it->key);
            // The key is erased only while it still maps to this entry, leaving another entry's
            // mapping intact.
            if (keyed != m_byKey.end() && keyed->second == it)
                m_byKey.erase(keyed);
        }
        m_queue.erase(it);
    }
    m_bySubject.erase(found);
    return created;
}

void XEventStream::push(QByteArray packet)
{
    std::unique_lock lock(m_mutex);
    // Packets under 32 bytes, and any packet after finish, are dropped.
    if (m_finished || packet.size() < 32)
        return;
    const uint8_t code = uint8_t(packet[0]) & 0x7F;
    const std::optional<Key> key = keyOf(packet, code);
    if (key) {
        const auto queued = m_byKey.find(*key);
        if (queued != m_byKey.end()) {
            merge(queued->second->packet, packet, code, m_bases);
            return;  // the consumer already knows there is something to take
        }
    }
    // Only the server's own DestroyNotify ends a window: one a client sent must
    // not take another client's events out of the queue.
    const bool destroy = uint8_t(packet[0]) == destroyNotify;
    const uint32_t destroyed = destroy ? XBytes::u32(packet, 8) : 0;
    // A window created and destroyed while neither event was taken never
    // reaches the consumer at all.
    if (destroy && dropQueuedFor(destroyed))
        return;
    // When full, the new packet is lost and the flag is raised for takeOverflow; merges and the
    // window drop above still run first, since they add no entry.
    if (m_queue.size() >= maxQueued) {
        m_overflow = true;
        return;
    }
    const uint32_t subject = subjectOf(packet, code);
    m_queue.push_back(Entry{std::move(packet), subject, key});
    const Queue::iterator it = std::prev(m_queue.end());
    if (key)
        m_byKey.emplace(*key, it);
    if (subject != 0)
        m_bySubject[subject].push_back(it);
    // These counts back isDestroyQueued and isFocusChangeQueued; takeLocked lowers them again.
    if (destroy)
        ++m_destroysQueued[destroyed];
    if (isServerFocusChange(it->packet))
        ++m_focusChangesQueued;
    // takeLocked uses this peak to decide whether to rebuild the tables once the queue drains.
    m_highWater = std::max(m_highWater, m_queue.size());
    wakeLocked(lock);
}

void XEventStream::finish()
{
    std::unique_lock lock(m_mutex);
    if (m_finished)
        return;
    m_finished = true;
    wakeLocked(lock);
}

// The caller holds the lock on entry; it is released here. The coroutine handle and its context
// are taken under the lock, then the lock is dropped before waking, since a waitNext caller and
// the resumed coroutine's await_resume both lock m_mutex again.
void XEventStream::wakeLocked(std::unique_lock<std::mutex>& lock)
{
    std::coroutine_handle<> waiter = std::exchange(m_waiter, nullptr);
    QObject* context = std::exchange(m_context, nullptr);
    lock.unlock();
    m_ready.notify_all();
    resumeOnAwaitingThread(context, waiter);
}

bool XEventStream::isFinished() const
{
    std::lock_guard lock(m_mutex);
    // True only once finish was called and every queued packet has been taken.
    return m_finished && m_queue.empty();
}

std::size_t XEventStream::queuedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool XEventStream::takeOverflow()
{
    std::lock_guard lock(m_mutex);
    // Reports the overflow flag and clears it, so a later call is false until the queue overflows
    // again.
    return std::exchange(m_overflow, false);
}

bool XEventStream::isDestroyQueued(uint32_t window) const
{
    std::lock_guard lock(m_mutex);
    return m_destroysQueued.contains(window);
}

bool XEventStream::isFocusChangeQueued() const
{
    std::lock_guard lock(m_mutex);
    return m_focusChangesQueued != 0;
}

// The caller holds m_mutex. Pops the front packet and undoes its bookkeeping in each index; `trim`
// asks the caller to release heap after unlocking.
std::optional<QByteArray> XEventStream::takeLocked(bool& trim)
{
    if (m_queue.empty())
        return std::nullopt;
    Entry& front = m_queue.front();
    if (front.key) {
        const auto keyed = m_byKey.find(*front.key);
        if (keyed != m_byKey.end() && keyed->second == m_queue.begin())
            m_byKey.erase(keyed);
    }
    if (front.subject != 0) {
        // A window's entries leave the queue in its order: this one is its first.
        const auto found = m_bySubject.find(front.subject);
        if (found != m_bySubject.end()) {
            found->second.pop_front();
            if (found->second.empty())
                m_bySubject.erase(found);
        }
    }
    QByteArray packet = std::move(front.packet);
    // push counted only the server's own DestroyNotify, so the byte is compared whole here too.
    if (uint8_t(packet[0]) == destroyNotify) {
        const auto counted = m_destroysQueued.find(XBytes::u32(packet, 8));
        if (counted != m_destroysQueued.end() && --counted->second == 0)
            m_destroysQueued.erase(counted);
    }
    if (isServerFocusChange(packet) && m_focusChangesQueued > 0)
        --m_focusChangesQueued;
    m_queue.pop_front();
    // Example: a flood that peaked at 5000 queued packets resets the tables on the take that
    // empties the queue; one that peaked at 4000 does not.
    if (m_queue.empty() && m_highWater >= floodPeak) {
        // The tables keep their grown bucket arrays: start them afresh.
        m_byKey = {};
        m_bySubject = {};
        m_destroysQueued = {};
        m_highWater = 0;
        trim = true;
    }
    return packet;
}

void XEventStream::giveBackMemory()
{
    // The packets came from the reader thread's arena and went back to it, where
    // the allocator keeps them until told otherwise. Handing a flood's worth back
    // takes up to 150 ms: not on the consumer's thread, which is the GUI thread.
    IdleMemory::releaseFreeHeapInBackground();
}

std::optional<QByteArray> XEventStream::waitNext(std::chrono::milliseconds timeout)
{
    bool trim = false;
    std::optional<QByteArray> packet;
    {
        std::unique_lock lock(m_mutex);
        // Returns nullopt if the timeout passes with nothing queued, or once the stream is
        // finished and drained.
        m_ready.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_finished; });
        packet = takeLocked(trim);
    }
    // Released only after the lock is dropped, so push is not held up meanwhile.
    if (trim)
        giveBackMemory();
    return packet;
}

bool XEventStream::Next::await_ready() const noexcept
{
    std::lock_guard lock(m_stream.m_mutex);
    return !m_stream.m_queue.empty() || m_stream.m_finished;
}

bool XEventStream::Next::await_suspend(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_stream.m_mutex);
    // Checked again under the lock: a packet pushed after await_ready returned would otherwise
    // find no waiter to wake, leaving the coroutine asleep with data queued. Returning false
    // resumes it at once.
    if (!m_stream.m_queue.empty() || m_stream.m_finished)
        return false;
    m_stream.m_waiter = handle;
    // The stream holds a single waiter slot; wakeLocked takes the handle and this context out of
    // it and passes both to resumeOnAwaitingThread.
    m_stream.m_context = new QObject;
    return true;
}

std::optional<QByteArray> XEventStream::Next::await_resume()
{
    bool trim = false;
    std::optional<QByteArray> packet;
    {
        std::lock_guard lock(m_stream.m_mutex);
        // Gives nullopt when the queue is empty, as once the stream has finished.
        packet = m_stream.takeLocked(trim);
    }
    if (trim)
        m_stream.giveBackMemory();
    return packet;
}
