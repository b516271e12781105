#include "OVTerminal/Engine/TerminalOutputThread.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

TerminalOutputThread::TerminalOutputThread(int rows, int columns, TerminalEmulatorClient* gui,
                                           std::function<void()> wake)
    : m_gui(gui), m_wake(std::move(wake))
{
    m_emulator = std::make_unique<TerminalEmulator>(rows, columns, static_cast<TerminalEmulatorClient*>(this));
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

TerminalOutputThread::~TerminalOutputThread()
{
    stop();
    m_life.reset();
    // The emulator reports to this object while it goes: before the members go.
    m_emulator.reset();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void TerminalOutputThread::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping = true;
        m_queue.clear();
        wakeLocked();
    }
    m_thread.join();
}

void TerminalOutputThread::wakeLocked()
{
    m_queueChanged.notify_all();
    if (m_sleeping && !m_wakeSent && m_wakeFd >= 0) {
        m_wakeSent = true;
        const uint64_t one = 1;
        ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
        (void)ignored;
    }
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
    std::lock_guard lock(m_queueMutex);
    if (m_stopping)
        return;
    if (m_busy || !m_queue.empty()) {
        m_queue.push_back(std::move(item));
        wakeLocked();
        return;
    }
    // The parse thread reads these only while busy, which it becomes only under this
    // lock: they can be set here, and text written right after never waits behind them.
    handle(item);
}

void TerminalOutputThread::post(const QByteArray& bytes)
{
    post(bytes.constData(), bytes.size());
}

void TerminalOutputThread::post(const char* bytes, qsizetype length)
{
    if (length <= 0)
        return;
    std::lock_guard lock(m_queueMutex);
    if (m_stopping)
        return;
    if (!m_queue.empty() && m_queue.back().kind == Item::Kind::output)
        m_queue.back().bytes.append(bytes, length);
    else
        m_queue.push_back({Item::Kind::output, QByteArray(bytes, length), {}, false, {}});
    wakeLocked();
}

void TerminalOutputThread::write(const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        writeOwn({Item::Kind::text, bytes, {}, false, {}});
}

void TerminalOutputThread::writeLaidOut(TerminalEmulator::Layout layout)
{
    writeOwn({Item::Kind::text, {}, {}, false, {}, std::move(layout)});
}

void TerminalOutputThread::writeText(const Item& item)
{
    if (item.layout)
        m_emulator->writeLaidOut(item.layout);
    else
        m_emulator->write(item.bytes);
}

void TerminalOutputThread::writeOwn(Item item)
{
    {
        std::lock_guard lock(m_queueMutex);
        if (m_stopping)
            return;
        if (m_busy || !m_queue.empty()) {
            m_queue.push_back(std::move(item));
            wakeLocked();
            return;
        }
        // Output read meanwhile waits until this text is parsed whole, so it never lands
        // inside the text.
        m_guiWriting = true;
    }
    {
        auto grid = lock();
        writeText(item);
    }
    {
        std::lock_guard lock(m_queueMutex);
        m_guiWriting = false;
        m_queueChanged.notify_all();
    }
    drain();
}

void TerminalOutputThread::whenParsed(std::function<void()> then, bool flushFilter)
{
    std::lock_guard lock(m_queueMutex);
    if (m_stopping)
        return;
    m_queue.push_back({Item::Kind::done, {}, std::move(then), flushFilter, {}});
    wakeLocked();
}

void TerminalOutputThread::attachTerminal(int fd, std::function<void()> hungUp)
{
    std::lock_guard lock(m_queueMutex);
    m_terminal = fd;
    m_hungUp = std::move(hungUp);
    wakeLocked();
}

void TerminalOutputThread::detachTerminal()
{
    std::unique_lock lock(m_queueMutex);
    m_terminal = -1;
    m_hungUp = nullptr;
    wakeLocked();
    m_queueChanged.wait(lock, [this] { return !m_terminalInUse; });
}

void TerminalOutputThread::run()
{
    pthread_setname_np(pthread_self(), "orv-term-parse");
    std::unique_lock queue(m_queueMutex);
    // When output last arrived: a held tail is flushed FlushDelayMs after it.
    auto lastOutput = std::chrono::steady_clock::now();
    // The last read filled the buffer: the terminal likely holds more, so read again
    // before asking poll(), which would double the system calls of a flood.
    bool readable = false;
    int readableFd = -1;
    for (;;) {
        if (m_stopping)
            return;
        if (m_guiWriting) {
            m_queueChanged.wait(queue, [this] { return m_stopping || !m_guiWriting; });
            continue;
        }
        if (!m_queue.empty()) {
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            queue.unlock();
            if (item.kind == Item::Kind::output)
                lastOutput = std::chrono::steady_clock::now();
            handle(item);
            queue.lock();
            m_busy = false;
            continue;
        }
        const int fd = m_terminal;
        if (fd != readableFd)
            readable = false;
        if (fd >= 0 && readable) {
            m_busy = true;
            m_terminalInUse = true;
            queue.unlock();
            const ReadResult result = readTerminal(fd);
            if (result != ReadResult::dry)
                lastOutput = std::chrono::steady_clock::now();
            readable = result == ReadResult::more;
            std::function<void()> hungUp;
            if (result == ReadResult::hungUp) {
                queue.lock();
                // Only while it is still ours: a detach may have come meanwhile.
                if (m_terminal == fd) {
                    m_terminal = -1;
                    hungUp = std::move(m_hungUp);
                    m_hungUp = nullptr;
                }
                queue.unlock();
            }
            // Called while the terminal still counts as in use, so a detach that comes
            // now waits for it and never finds the call after it returned.
            if (hungUp)
                hungUp();
            queue.lock();
            m_busy = false;
            m_terminalInUse = false;
            m_queueChanged.notify_all();
            continue;
        }
        int timeout = -1;
        if (m_filterHolds) {
            const auto due = lastOutput + std::chrono::milliseconds(FlushDelayMs);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                m_busy = true;
                queue.unlock();
                flushFilter();
                queue.lock();
                m_busy = false;
                continue;
            }
            timeout = int(left) + 1;
        }
        // Nothing to do but wait: for the terminal, for work, or for a held tail's time.
        m_sleeping = true;
        m_wakeSent = false;
        m_terminalInUse = fd >= 0;
        queue.unlock();
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
        if (ready > 0 && fds[0].revents) {
            uint64_t count = 0;
            ssize_t ignored = ::read(m_wakeFd, &count, sizeof count);
            (void)ignored;
        }
        queue.lock();
        m_sleeping = false;
        m_terminalInUse = false;
        m_queueChanged.notify_all();
        // A hang-up shows as POLLHUP or POLLERR: the read that follows finds it.
        if (ready > 0 && fd >= 0 && fds[1].revents) {
            readable = true;
            readableFd = fd;
        }
    }
}

TerminalOutputThread::ReadResult TerminalOutputThread::readTerminal(int fd)
{
    // Left uninitialised: only the pages that reads fill become resident, not the whole
    // buffer for a terminal that only ever shows a prompt.
    if (!m_readBuffer)
        m_readBuffer.reset(new char[size_t(ReadBufferSize)]);
    // While reads keep finding output they fill the buffer one after the other, and it is
    // parsed once less than a read's worth of room is left or the terminal runs dry.
    constexpr qsizetype kReadRoom = 4096;
    char* buffer = m_readBuffer.get();
    qsizetype filled = 0;
    ReadResult result = ReadResult::dry;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + filled, size_t(ReadBufferSize - filled));
        if (n > 0) {
            filled += qsizetype(n);
            if (ReadBufferSize - filled < kReadRoom) {
                result = ReadResult::more;
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EIO or end of file: no process has the terminal open any more.
        result = ReadResult::hungUp;
        break;
    }
    if (filled > 0)
        output(QByteArray::fromRawData(buffer, filled));
    return result;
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
        if (!item.layout) {
            parse(item.bytes);
            return;
        }
        // Our own text is short: one hold of the grid.
        while (m_guiWaiting.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
        {
            std::lock_guard grid(m_gridMutex);
            writeText(item);
        }
        changed();
        return;
    case Item::Kind::done:
        if (item.flushFilter)
            flushFilter();
        report({Report::Kind::call, {}, {}, false, std::move(item.then)});
        return;
    case Item::Kind::output:
        output(item.bytes);
        return;
    }
}

void TerminalOutputThread::output(const QByteArray& bytes)
{
    if (!m_filter) {
        parse(bytes);
        return;
    }
    if (!m_filter->isActive()) {
        // Left out: what it still held goes first, then the output as it is.
        if (m_filterFollows) {
            flushFilter();
            m_filterFollows = false;
        }
        parse(bytes);
        return;
    }
    if (!m_filterFollows) {
        {
            auto grid = lock();
            m_filterFollows = m_filter->resume(*m_emulator);
        }
        if (!m_filterFollows) {
            parse(bytes);
            return;
        }
    }
    parse(m_filter->process(bytes));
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
    if (bytes.isEmpty())
        return;
    for (qsizetype at = 0; at < bytes.size(); at += SliceBytes) {
        // The GUI thread goes first when it waits for the grid.
        while (m_guiWaiting.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
        std::lock_guard grid(m_gridMutex);
        m_emulator->write(bytes.constData() + at, size_t(std::min(SliceBytes, bytes.size() - at)));
    }
    // Modes and the cursor change without damage: the GUI looks once the bytes are in.
    changed();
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
        // The view draws frame after frame while it finds damage: it sees this with the
        // next one, and the GUI thread is not woken for it.
        if (m_damageNoticed)
            return;
        m_damageNoticed = true;
        m_damaged = true;
        wake = !m_wakePosted;
        m_wakePosted = true;
    }
    if (wake)
        m_wake();
}

void TerminalOutputThread::damageSettled()
{
    std::lock_guard lock(m_reportMutex);
    m_damageNoticed = false;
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
