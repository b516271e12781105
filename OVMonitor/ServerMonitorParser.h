#pragma once

#include "OVMonitor/ServerSample.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>
#include <variant>

// Turns the status script's output, fed one line at a time, into events: the remote
// identity, one sample per completed cycle, or the notice that the host lacks the
// /proc files the figures come from. A plain value: no clock, no I/O, no threads.
class ServerMonitorParser {
public:
    struct Identity {
        QString user;
        QString host;
        bool operator==(const Identity&) const = default;
    };
    struct Unsupported {
        bool operator==(const Unsupported&) const = default;
    };
    // Alternatives in this order: identity, sample, unsupported.
    using Event = std::variant<Identity, ServerSample, Unsupported>;

    using Sections = QHash<QString, QStringList>;

    // A host that never closes its cycle must not grow our memory without bound:
    // lines past these limits are dropped (a real cycle of a 512-processor host with
    // hundreds of interfaces and mounts stays far below them).
    static constexpr qsizetype kMaxLinesPerSection = 8192;
    static constexpr qsizetype kMaxCharsPerSection = 1024 * 1024;
    static constexpr qsizetype kMaxSections = 16;

    ServerMonitorParser() = default;

    std::optional<Event> feed(const QString& line);

    const QString& section() const { return m_section; }
    const Sections& lines() const { return m_lines; }

    static std::optional<ServerSample> sample(const Sections& lines);
    static std::optional<std::pair<QString, ServerSample::CPUTicks>> cpuTicks(QStringView line);
    static ServerSample::Memory memory(const QStringList& lines);
    static std::optional<ServerSample::Interface> interface(QStringView line);
    static QList<DiskUsage> disks(const QStringList& lines);

    // The text rules the output format is read with, usable on their own.
    static QList<QStringView> blankFields(QStringView line);  // cut at U+0020 only, empty fields dropped
    static std::optional<uint64_t> readCounter(QStringView field);
    // Finite numbers only: "nan" and "inf" from a remote host must never reach a
    // computation or a formatted text.
    static std::optional<double> readDouble(QStringView field);

private:
    void collect(const QString& line);

    QString m_section;
    Sections m_lines;
    QHash<QString, qsizetype> m_sectionChars;
};
