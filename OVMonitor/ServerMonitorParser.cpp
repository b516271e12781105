/*
 * Turns the status script's output, one line at a time, into events. Marker lines open named
 * sections. Other lines are collected into the current section, within line and character limits.
 * The end marker assembles a ServerSample from the collected sections and clears all state for the
 * next cycle. Static helpers parse the sections: cpuTicks for tick counter lines, memory for
 * key-colon-kibibyte lines, interface for per-interface counters, and disks for df-style rows.
 * Leaving the who section yields an Identity, and the unsupported marker yields Unsupported.
 */
#include "OVMonitor/ServerMonitorParser.h"

#include "OVPlatform/Core/DecimalText.h"
#include "OVPlatform/Core/TextTrim.h"

#include <QChar>

#include <charconv>
#include <cmath>

namespace {

const QString kMarkerPrefix = QStringLiteral("@@orv ");

// Cuts at the first colon that follows some text: leading colons are skipped, the
// key is the text before that colon and the value everything after it. Both must be
// non-empty.
std::optional<std::pair<QStringView, QStringView>> splitAtColon(QStringView line)
{
    qsizetype start = 0;
    // For example, "::a:b" skips two colons and gives key "a" and value "b". "a:" has an empty
    // value and is refused.
    while (start < line.size() && line[start] == u':')
        ++start;
    const qsizetype colon = line.indexOf(u':', start);
    if (colon < 0)
        return std::nullopt;
    QStringView key = line.mid(start, colon - start);
    QStringView value = line.mid(colon + 1);
    if (key.isEmpty() || value.isEmpty())
        return std::nullopt;
    return std::make_pair(key, value);
}

}  // namespace

QList<QStringView> ServerMonitorParser::blankFields(QStringView line)
{
    QList<QStringView> fields;
    // Only spaces separate fields; tabs stay inside them. Runs of spaces give no empty field, so "
    // 1  2 " gives ["1", "2"].
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && line[i] == u' ')
            ++i;
        const qsizetype start = i;
        while (i < n && line[i] != u' ')
            ++i;
        if (i > start)
            fields.append(line.mid(start, i - start));
    }
    return fields;
}

std::optional<uint64_t> ServerMonitorParser::readCounter(QStringView field)
{
    return DecimalText::parse<uint64_t>(field);
}

std::optional<double> ServerMonitorParser::readDouble(QStringView field)
{
    // Numbers in C notation; a field longer than any sane number is refused before
    // it is copied.
    if (field.isEmpty() || field.size() > 64)
        return std::nullopt;
    // The buffer is zero-filled and one unit longer than the 64-unit limit, so the copy always
    // fits.
    char buffer[65] = {};
    qsizetype length = 0;
    for (QChar c : field) {
        // Anything outside ASCII is refused, so each unit becomes exactly one char.
        if (c.unicode() > 0x7f)
            return std::nullopt;
        buffer[length++] = char(c.unicode());
    }
    const char* begin = buffer;
    const char* end = buffer + length;
    // One leading plus is accepted and skipped, since from_chars takes none. A second sign after
    // it, as in "++1" or "+-1", is refused, while "-1" goes through to from_chars.
    if (*begin == '+')
        ++begin;
    if (begin == end || *begin == '+' || (*begin == '-' && begin != buffer))
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole field must be consumed and the value must be finite, so "1.5x", "inf" and "nan"
    // are all refused.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void ServerMonitorParser::collect(const QString& line)
{
    // Lines of a section that got no entry, because the section limit was reached, are dropped.
    auto it = m_lines.find(m_section);
    if (it == m_lines.end())
        return;
    qsizetype& chars = m_sectionChars[m_section];
    // A line that would push the section past its character limit is dropped, but a shorter later
    // line may still fit.
    if (it->size() >= kMaxLinesPerSection || chars + line.size() > kMaxCharsPerSection)
        return;
    chars += line.size();
    it->append(line);
}

std::optional<ServerMonitorParser::Event> ServerMonitorParser::feed(const QString& line)
{
    if (!line.startsWith(kMarkerPrefix)) {
        // Lines before the first marker, or after an end marker, belong to no section and are
        // ignored.
        if (!m_section.isEmpty())
            collect(line);
        return std::nullopt;
    }

    const QString name = TextTrim::separatorsAndTabsView(QStringView(line).mid(kMarkerPrefix.size())).toString();
    if (name == u"unsupported")
        return Unsupported{};

    if (name == u"end") {
        // The end marker closes the cycle whatever the result: a cycle that fails to parse yields
        // nothing and leaves no lines behind.
        std::optional<ServerSample> result = sample(m_lines);
        m_section.clear();
        m_lines.clear();
        m_sectionChars.clear();
        if (result)
            return Event(std::move(*result));
        return std::nullopt;
    }

    std::optional<Event> result;
    // An Identity is reported only when another section marker follows who, not at the end marker.
    // who's lines are then erased, so a later who section starts fresh.
    if (m_section == u"who") {
        auto who = m_lines.find(QStringLiteral("who"));
        if (who != m_lines.end() && who->size() >= 2) {
            result = Identity{who->at(0), who->at(1)};
            m_lines.erase(who);
        }
    }
    m_section = name;
    auto existing = m_lines.find(name);
    // A repeated section name starts over, discarding the lines it already had.
    if (existing != m_lines.end()) {
        existing->clear();
        m_sectionChars.remove(name);
    } else if (m_lines.size() < kMaxSections) {
        m_lines.insert(name, QStringList());
    }
    return result;
}

std::optional<ServerSample> ServerMonitorParser::sample(const Sections& lines)
{
    ServerSample result;

    // Only the first line labelled exactly "cpu" becomes the total. Other labels starting with
    // "cpu" become cores, in order. Without a total there is no sample.
    bool haveSummary = false;
    const auto cpu = lines.constFind(QStringLiteral("cpu"));
    if (cpu != lines.constEnd()) {
        for (const QString& line : *cpu) {
            auto ticks = cpuTicks(line);
            if (!ticks)
                continue;
            if (ticks->first == u"cpu") {
                if (!haveSummary) {
                    result.cpu = ticks->second;
                    haveSummary = true;
                }
            } else {
                result.cores.append(ticks->second);
            }
        }
    }
    if (!haveSummary)
        return std::nullopt;

    const auto up = lines.constFind(QStringLiteral("up"));
    if (up == lines.constEnd() || up->isEmpty())
        return std::nullopt;
    // The first field of the first up line is the uptime. The second line gives up to three load
    // values; unreadable ones are skipped, so later values move up.
    const QList<QStringView> upFields = blankFields(up->at(0));
    if (upFields.isEmpty())
        return std::nullopt;
    const std::optional<double> uptime = readDouble(upFields.front());
    if (!uptime)
        return std::nullopt;
    result.uptime = *uptime;
    if (up->size() >= 2) {
        const QList<QStringView> loadFields = blankFields(up->at(1));
        for (qsizetype i = 0; i < loadFields.size() && i < 3; ++i) {
            if (auto value = readDouble(loadFields[i]))
                result.load.append(*value);
        }
    }

    // A missing mem section gives an empty list, so every memory figure except the estimate is 0.
    result.memory = memory(lines.value(QStringLiteral("mem")));

    const auto net = lines.constFind(QStringLiteral("net"));
    if (net != lines.constEnd()) {
        for (const QString& line : *net) {
            if (auto parsed = interface(line))
                result.interfaces.append(std::move(*parsed));
        }
    }

    const auto df = lines.constFind(QStringLiteral("df"));
    // disks and physical stay unset when their section is absent, and apply then keeps its earlier
    // lists.
    if (df != lines.constEnd())
        result.disks = disks(*df);

    const auto phy = lines.constFind(QStringLiteral("phy"));
    if (phy != lines.constEnd()) {
        QStringList names;
        for (const QString& line : *phy) {
            const QStringView name = TextTrim::separatorsAndTabsView(line);
            if (!name.isEmpty())
                names.append(name.toString());
        }
        result.physical = std::move(names);
    }
    return result;
}

std::optional<std::pair<QString, ServerSample::CPUTicks>> ServerMonitorParser::cpuTicks(QStringView line)
{
    const QList<QStringView> fields = blankFields(line);
    if (fields.isEmpty() || !fields.front().startsWith(u"cpu"))
        return std::nullopt;
    uint64_t values[8] = {};
    qsizetype count = 0;
    // Takes up to eight counters after the label. An unreadable counter counts as 0 but still
    // takes its place.
    for (qsizetype i = 1; i < fields.size() && count < 8; ++i)
        values[count++] = readCounter(fields[i]).value_or(0);
    // With fewer than four counters there is no idle column.
    if (count < 4)
        return std::nullopt;
    ServerSample::CPUTicks ticks;
    for (qsizetype i = 0; i < count; ++i)
        ticks.total = ServerCounters::add(ticks.total, values[i]);
    // Idle includes the fifth counter when present. Counters 10 20 30 400 50 give a total of 510
    // and idle of 450.
    ticks.idle = count >= 5 ? ServerCounters::add(values[3], values[4]) : values[3];
    return std::make_pair(fields.front().toString(), ticks);
}

ServerSample::Memory ServerMonitorParser::memory(const QStringList& lines)
{
    QHash<QString, uint64_t> figures;
    for (const QString& line : lines) {
        const auto halves = splitAtColon(line);
        if (!halves)
            continue;
        const QList<QStringView> fields = blankFields(halves->second);
        if (fields.isEmpty())
            continue;
        const std::optional<uint64_t> kib = readCounter(fields.front());
        if (!kib)
            continue;
        // Each value is a kibibyte count scaled by 1024. A repeated key keeps the last value.
        figures.insert(halves->first.toString(), ServerCounters::multiply(*kib, 1024));
    }
    ServerSample::Memory memory;
    memory.total = figures.value(QStringLiteral("MemTotal"));
    memory.free = figures.value(QStringLiteral("MemFree"));
    memory.buffers = figures.value(QStringLiteral("Buffers"));
    memory.cached = figures.value(QStringLiteral("Cached"));
    memory.swapTotal = figures.value(QStringLiteral("SwapTotal"));
    memory.swapFree = figures.value(QStringLiteral("SwapFree"));
    const auto available = figures.constFind(QStringLiteral("MemAvailable"));
    if (available != figures.constEnd()) {
        memory.available = *available;
    } else {
        // Older kernels lack MemAvailable: estimate it, never above the total.
        const uint64_t estimate = ServerCounters::add(ServerCounters::add(memory.free, memory.buffers), memory.cached);
        // For example, free 100, buffers 20 and cached 50 with a total of 150 give 150, not 170.
        memory.available = std::min(estimate, memory.total);
    }
    return memory;
}

std::optional<ServerSample::Interface> ServerMonitorParser::interface(QStringView line)
{
    const auto halves = splitAtColon(line);
    if (!halves)
        return std::nullopt;
    const QList<QStringView> fields = blankFields(halves->second);
    // Fields 0 and 8 after the colon are read as the received and sent counters, so at least nine
    // fields are needed.
    if (fields.size() < 9)
        return std::nullopt;
    const std::optional<uint64_t> received = readCounter(fields[0]);
    const std::optional<uint64_t> sent = readCounter(fields[8]);
    if (!received || !sent)
        return std::nullopt;
    return ServerSample::Interface{TextTrim::separatorsAndTabsView(halves->first).toString(), *received, *sent};
}

QList<DiskUsage> ServerMonitorParser::disks(const QStringList& lines)
{
    QList<DiskUsage> result;
    if (lines.isEmpty())
        return result;
    const QList<QStringView> header = blankFields(lines.front());
    // A Type column shifts every number one column to the right and adds one required field.
    const bool hasType = header.size() >= 2 && header[1] == u"Type";
    const qsizetype sizeColumn = hasType ? 2 : 1;
    const qsizetype minimumFields = hasType ? 7 : 6;

    for (qsizetype row = 1; row < lines.size(); ++row) {
        const QList<QStringView> fields = blankFields(lines[row]);
        if (fields.size() < minimumFields)
            continue;
        const auto total = readCounter(fields[sizeColumn]);
        const auto used = readCounter(fields[sizeColumn + 1]);
        const auto available = readCounter(fields[sizeColumn + 2]);
        // The column after available must end in %, which confirms the row is aligned as expected.
        if (!total || !used || !available || !fields[sizeColumn + 3].endsWith(u'%'))
            continue;
        DiskUsage disk;
        disk.source = fields[0].toString();
        if (hasType)
            disk.type = fields[1].toString();
        disk.total = ServerCounters::multiply(*total, 1024);
        disk.used = ServerCounters::multiply(*used, 1024);
        disk.available = ServerCounters::multiply(*available, 1024);
        QStringList mountParts;
        // A mount point containing spaces was split by blankFields. Rejoining with single spaces
        // rebuilds it, though any run of spaces becomes one.
        for (qsizetype i = sizeColumn + 4; i < fields.size(); ++i)
            mountParts.append(fields[i].toString());
        disk.mount = mountParts.join(u' ');
        result.append(std::move(disk));
    }
    return result;
}
