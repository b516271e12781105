#pragma once

#include "OVSSH/ResolvedSSHConfig.h"
#include "OVModels/Session.h"

#include <QList>
#include <QString>

#include <optional>

// The summary card at the top of an ssh tab: where the session goes, how it signs
// in, and the state of sharing, compression, files, X11, monitoring and the last
// visit.
struct SessionBanner {
    struct Row {
        enum class Mark { info, on, off, failed };
        QString label;
        QString value;
        Mark mark = Mark::info;
        bool operator==(const Row&) const = default;
    };

    // The facts the launcher gathers for the card.
    struct Context {
        QString appVersion;
        std::optional<ResolvedSSHConfig> resolved;
        std::optional<QString> keyComment;
        bool isShared = false;
        // With `isShared`: another tab of this run rides on the connection. A master
        // connection outlives its last tab (ControlPersist), so it may be up with
        // no tab open.
        bool sharedWithOpenTab = true;
        std::optional<bool> x11Ready;  // absent: no X11 for this session
        bool monitoring = true;
        bool isSaved = true;

        Context(QString appVersion, std::optional<ResolvedSSHConfig> resolved)
            : appVersion(std::move(appVersion)), resolved(std::move(resolved))
        {
        }
        bool operator==(const Context&) const = default;
    };

    static inline constexpr int minimumFramedColumns = 56;

    QString title;
    QString destination;
    std::optional<QString> note;
    QList<Row> rows;

    SessionBanner(const Session& session, const Context& context);

    // CR LF line ends, ending with two CR LF.
    QString render(int columns, bool color) const;

    bool operator==(const SessionBanner&) const = default;
};
