#include "OVTerminal/Engine/TerminalOutputThread.h"

#include <pthread.h>

#include <chrono>

TerminalOutputThread::TerminalOutputThread(int rows, int columns, TerminalEmulatorClient* gui,
                                           std::function<void()> wake)
    : m_gui(gui), m_wake(std::move(wake))
{
    m_emulator = std::make_unique<TerminalEmulator>(rows, columns, static_cast<TerminalEmulatorClient*>(this));
    m_thread = std::thread([this] { run(); });
}

TerminalOutputThread::~TerminalOutputThread()
{
    stop();
    m_life.reset();
    // The emulator reports to this object while it goes: before the members go.
    m_emulator.reset();
}

void TerminalOutputThread::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_queueChanged.notify_all();
    m_thread.join();
}

std::unique_lock<std::mutex> TerminalOutputThread::lock()
{
    // The parse thread lets go between slices and waits while this is raised.
    m_guiWaiting.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock lock(m_gridMutex);
    m_guiWaiting.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
}

void TerminalOutputThread::setFilter(std::unique_ptr<TerminalOutputFilter> filter)
{
    m_filterShown = filter.get();
    Item item{Item::Kind::filter, {}, {}, false, std::shared_ptr<TerminalOutputFilter>(std::move(filter))};
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return;
        if (m_busy || !m_queue.empty()) {
            m_queue.push_back(std::move(item));
            m_queueChanged.notify_one();
            return;
        }
        // The parse thread waits for work and reads these only under this lock: they
        // can be set here, and text written right after never waits behind them.
        handle(item);
    }
}

bool TerminalOutputThread::post(const QByteArray& bytes)
{
    return post(bytes.constData(), bytes.size());
}

bool TerminalOutputThread::post(const char* bytes, qsizetype length)
{
    if (length <= 0)
        return true;
    bool room = true;
    bool wake = false;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return true;
        if (!m_queue.empty() && m_queue.back().kind == Item::Kind::output
            && m_queue.back().bytes.size() + length <= JoinBytes) {
            m_queue.back().bytes.append(bytes, length);
        } else {
            m_queue.push_back({Item::Kind::output, QByteArray(bytes, length), {}, false, {}});
            wake = m_queue.size() == 1;
        }
        m_queued += length;
        if (m_queued > QueueLimit) {
            m_full = true;
            room = false;
        }
    }
    // Only the first item can find the thread waiting for work.
    if (wake)
        m_queueChanged.notify_one();
    return room;
}

void TerminalOutputThread::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return;
        if (m_busy || !m_queue.empty()) {
            m_queue.push_back({Item::Kind::text, bytes, {}, false, {}});
            m_queued += bytes.size();
            m_queueChanged.notify_one();
            return;
        }
        // Output posted meanwhile (the reader posts from its own thread) waits until
        // this text is parsed whole, so it never lands inside the text.
        m_guiWriting = true;
    }
    {
        auto grid = lock();
        m_emulator->write(bytes);
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_guiWriting = false;
    }
    // The parse thread may wait for this text to be done: for output, or to flush what
    // the filter holds.
    m_queueChanged.notify_one();
    drain();
}

void TerminalOutputThread::whenParsed(std::function<void()> then, bool flushFilter)
{
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return;
        m_queue.push_back({Item::Kind::done, {}, std::move(then), flushFilter, {}});
    }
    m_queueChanged.notify_one();
}

void TerminalOutputThread::run()
{
    pthread_setname_np(pthread_self(), "orv-term-parse");
    {
        std::lock_guard lock(m_reportMutex);
        m_parseThreadId = std::this_thread::get_id();
    }
    std::unique_lock queue(m_queueMutex);
    // When the queue last ran empty: a held tail is flushed FlushDelayMs after it.
    std::chrono::steady_clock::time_point idleSince;
    bool idle = false;
    for (;;) {
        if (m_stopping)
            return;
        if (m_queue.empty() && !idle) {
            idle = true;
            idleSince = std::chrono::steady_clock::now();
        }
        if ((m_queue.empty() || m_guiWriting) && m_damageHeld.load(std::memory_order_relaxed)) {
            // Nothing more to parse for now: what the last slices changed is shown once
            // the interval since the last wake is over. A reader that keeps up with a
            // flood leaves the queue empty between its pieces, and waking the GUI thread
            // each time would cost a wake-up per piece instead of one per interval.
            const auto work = [this] { return m_stopping || (!m_queue.empty() && !m_guiWriting); };
            if (m_queueChanged.wait_until(queue, m_lastDamageWake + DamageWakeInterval, work))
                continue;
            queue.unlock();
            releaseDamage();
            queue.lock();
            continue;
        }
        if (m_guiWriting) {
            m_queueChanged.wait(queue, [this] { return m_stopping || !m_guiWriting; });
            continue;
        }
        if (m_queue.empty()) {
            const auto work = [this] { return m_stopping || (!m_queue.empty() && !m_guiWriting); };
            if (!m_filterHolds) {
                m_queueChanged.wait(queue, work);
                continue;
            }
            // The held tail waits for the next chunk, but not for long.
            if (m_queueChanged.wait_until(queue, idleSince + std::chrono::milliseconds(FlushDelayMs), work)
                || m_guiWriting)
                continue;
            m_busy = true;
            queue.unlock();
            flushFilter();
            queue.lock();
            m_busy = false;
            continue;
        }
        idle = false;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued -= item.bytes.size();
        const bool room = m_full && m_queued <= QueueLimit / 2;
        if (room)
            m_full = false;
        m_busy = true;
        queue.unlock();
        if (room && m_room)
            m_room();
        handle(item);
        queue.lock();
        m_busy = false;
    }
}

void TerminalOutputThread::handle(Item& item)
{
    switch (item.kind) {
    case Item::Kind::filter:
        // What the old filter held is output like the rest.
        flushFilter();
        m_filter = std::move(item.filter);
        m_filterFollows = true;
        m_filterHolds = false;
        return;
    case Item::Kind::text:
        parse(item.bytes);
        return;
    case Item::Kind::done:
        if (item.flushFilter)
            flushFilter();
        report({Report::Kind::call, {}, {}, false, std::move(item.then)});
        return;
    case Item::Kind::output:
        break;
    }
    if (!m_filter) {
        parse(item.bytes);
        return;
    }
    if (!m_filter->isActive()) {
        // Left out: what it still held goes first, then the output as it is.
        if (m_filterFollows) {
            flushFilter();
            m_filterFollows = false;
        }
        parse(item.bytes);
        return;
    }
    if (!m_filterFollows) {
        {
            auto grid = lock();
            m_filterFollows = m_filter->resume(*m_emulator);
        }
        if (!m_filterFollows) {
            parse(item.bytes);
            return;
        }
    }
    parse(m_filter->process(item.bytes));
    m_filterHolds = m_filter->hasPendingOutput();
}

void TerminalOutputThread::flushFilter()
{
    m_filterHolds = false;
    if (m_filter && m_filterFollows)
        parse(m_filter->flush());
}

void TerminalOutputThread::parse(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += SliceBytes) {
        // The GUI thread goes first when it waits for the grid.
        while (m_guiWaiting.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
        {
            std::lock_guard grid(m_gridMutex);
            m_emulator->write(bytes.constData() + at, size_t(std::min(SliceBytes, bytes.size() - at)));
        }
        // Modes and the cursor change without damage: the GUI looks after every slice.
        changed();
    }
}

// ---- reports -----------------------------------------------------------------------

void TerminalOutputThread::report(Report report)
{
    bool wake = false;
    {
        std::lock_guard lock(m_reportMutex);
        m_reports.push_back(std::move(report));
        wake = !m_wakePosted;
        m_wakePosted = true;
    }
    if (wake)
        m_wake();
}

void TerminalOutputThread::changed()
{
    bool wake = false;
    {
        std::lock_guard lock(m_reportMutex);
        m_damaged = true;
        if (!m_wakePosted && std::this_thread::get_id() == m_parseThreadId) {
            // Slice after slice of a flood: the GUI thread is woken once per interval.
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastDamageWake < DamageWakeInterval) {
                m_damageHeld.store(true, std::memory_order_relaxed);
                return;
            }
            m_lastDamageWake = now;
        }
        m_damageHeld.store(false, std::memory_order_relaxed);
        wake = !m_wakePosted;
        m_wakePosted = true;
    }
    if (wake)
        m_wake();
}

void TerminalOutputThread::releaseDamage()
{
    bool wake = false;
    {
        std::lock_guard lock(m_reportMutex);
        if (!m_damageHeld.exchange(false, std::memory_order_relaxed))
            return;
        m_lastDamageWake = std::chrono::steady_clock::now();
        wake = !m_wakePosted;
        m_wakePosted = true;
    }
    if (wake)
        m_wake();
}

void TerminalOutputThread::drain()
{
    // A report's receiver may report again (an answer to a clipboard read): the outer
    // call delivers it after the ones before it.
    if (m_draining)
        return;
    m_draining = true;
    const std::weak_ptr<int> life = m_life;
    for (;;) {
        std::vector<Report> reports;
        bool damaged = false;
        {
            std::lock_guard lock(m_reportMutex);
            reports.swap(m_reports);
            damaged = m_damaged;
            m_damaged = false;
            m_damageHeld.store(false, std::memory_order_relaxed);
            m_wakePosted = false;
        }
        if (reports.empty() && !damaged)
            break;
        for (Report& r : reports) {
            switch (r.kind) {
            case Report::Kind::output:
                m_gui->emulatorOutput(r.bytes.constData(), size_t(r.bytes.size()));
                break;
            case Report::Kind::reply:
                m_gui->emulatorReply(r.bytes.constData(), size_t(r.bytes.size()));
                break;
            case Report::Kind::title:
                m_gui->emulatorTitleChanged(r.text);
                break;
            case Report::Kind::directory:
                m_gui->emulatorDirectoryChanged(r.text);
                break;
            case Report::Kind::bell:
                m_gui->emulatorBell();
                break;
            case Report::Kind::clipboardCopy:
                m_gui->emulatorClipboardCopy(r.bytes);
                break;
            case Report::Kind::clipboardRead:
                m_gui->emulatorClipboardRead();
                break;
            case Report::Kind::alternateScreen:
                m_gui->emulatorAlternateScreenChanged(r.flag);
                break;
            case Report::Kind::call:
                if (r.call)
                    r.call();
                break;
            }
            // The receiver may have closed the terminal.
            if (life.expired())
                return;
        }
        if (damaged)
            m_gui->emulatorDamaged();
        if (life.expired())
            return;
    }
    m_draining = false;
}

void TerminalOutputThread::emulatorOutput(const char* bytes, size_t length)
{
    if (length)
        report({Report::Kind::output, QByteArray(bytes, qsizetype(length)), {}, false, {}});
}

void TerminalOutputThread::emulatorReply(const char* bytes, size_t length)
{
    if (length)
        report({Report::Kind::reply, QByteArray(bytes, qsizetype(length)), {}, false, {}});
}

void TerminalOutputThread::emulatorTitleChanged(const QString& title)
{
    report({Report::Kind::title, {}, title, false, {}});
}

void TerminalOutputThread::emulatorDirectoryChanged(const QString& text)
{
    report({Report::Kind::directory, {}, text, false, {}});
}

void TerminalOutputThread::emulatorBell()
{
    report({Report::Kind::bell, {}, {}, false, {}});
}

void TerminalOutputThread::emulatorClipboardCopy(const QByteArray& bytes)
{
    report({Report::Kind::clipboardCopy, bytes, {}, false, {}});
}

void TerminalOutputThread::emulatorClipboardRead()
{
    report({Report::Kind::clipboardRead, {}, {}, false, {}});
}

void TerminalOutputThread::emulatorAlternateScreenChanged(bool active)
{
    report({Report::Kind::alternateScreen, {}, {}, active, {}});
}

void TerminalOutputThread::emulatorDamaged()
{
    changed();
}
