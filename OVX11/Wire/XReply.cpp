#include "OVX11/Wire/XReply.h"

#include "OVX11/Wire/XResume.h"

#include <QMetaObject>
#include <QObject>

namespace {

// Slots kept for reuse per connection: enough for a deep pipeline, bounded so a
// burst does not pin its memory for the connection's lifetime.
constexpr size_t kKeptSlots = 1024;

}  // namespace

void XReplySlot::resolve(QByteArray reply)
{
    if (!claim())
        return;
    m_reply = std::move(reply);
    settle();
}

void XReplySlot::fail(std::exception_ptr error)
{
    if (!claim())
        return;
    m_error = std::move(error);
    settle();
}

void XReplySlot::settle()
{
    // A coroutine that registered itself is resumed on its own thread; a thread
    // asleep on the state word is woken. The waiter's handle and context were
    // written before it moved the state to Suspended, so reading them here after
    // seeing Suspended is ordered by the exchange.
    const uint32_t before = m_state.exchange(Settled, std::memory_order_acq_rel);
    if (before == Suspended) {
        resumeOnAwaitingThread(std::exchange(m_context, nullptr), std::exchange(m_waiter, nullptr));
        return;
    }
    m_state.notify_all();
}

void XReplySlot::waitSettled() const
{
    for (uint32_t state = m_state.load(std::memory_order_acquire); state != Settled;
         state = m_state.load(std::memory_order_acquire))
        m_state.wait(state, std::memory_order_acquire);
}

QByteArray XReplySlot::wait()
{
    if (!isDone() && m_pump)
        m_pump->pumpUntilSettled(*this);
    waitSettled();
    return take();
}

bool XReplySlot::suspend(std::coroutine_handle<> handle)
{
    if (isDone())
        return false;
    if (m_pump)
        m_pump->handToReader();
    m_waiter = handle;
    m_context = new QObject;
    uint32_t expected = Pending;
    if (m_state.compare_exchange_strong(expected, Suspended, std::memory_order_acq_rel))
        return true;
    // Settled meanwhile: continue at once.
    delete std::exchange(m_context, nullptr);
    m_waiter = nullptr;
    return false;
}

QByteArray XReplySlot::take()
{
    if (m_error)
        std::rethrow_exception(m_error);
    return m_reply;
}

void XReplySlot::release()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    std::shared_ptr<XReplySlotPool> pool = std::move(m_pool);
    if (pool)
        pool->recycle(this);
    else
        delete this;
}

XReplySlotPool::~XReplySlotPool()
{
    for (XReplySlot* slot : m_free)
        delete slot;
}

XReplySlotRef XReplySlotPool::acquire(XReplyPump* pump)
{
    XReplySlot* slot = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        }
    }
    if (!slot)
        slot = new XReplySlot;
    slot->m_pump = pump;
    slot->m_pool = shared_from_this();
    return XReplySlotRef(slot);
}

void XReplySlotPool::recycle(XReplySlot* slot)
{
    // The last reference is gone, so nobody else touches the slot any more.
    slot->m_state.store(XReplySlot::Pending, std::memory_order_relaxed);
    slot->m_claimed.store(false, std::memory_order_relaxed);
    slot->m_refs.store(1, std::memory_order_relaxed);
    slot->m_pump = nullptr;
    slot->m_reply = QByteArray();
    slot->m_error = nullptr;
    slot->m_waiter = nullptr;
    delete std::exchange(slot->m_context, nullptr);
    {
        std::lock_guard lock(m_lock);
        if (m_free.size() < kKeptSlots) {
            m_free.push_back(slot);
            return;
        }
    }
    delete slot;
}
