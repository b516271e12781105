#pragma once

// What the batches of one folder transfer keep in flight: the small files a tree
// download fetches, or a tree upload sends, several at a time. Their requests carry
// little data each, so what a listing made meanwhile waits behind is their number,
// one reply after another: on a link that passes one reply a second, the requests
// of eight files ahead are as many seconds. Each request counts as one unit of the
// pace that single transfers keep (SFTPTransferPace), which holds what the link
// answers in about a second in flight, and each gives way to the other requests on
// the connection (SFTPConnection::giveWay) as a transfer's do. On a fast link that
// is the ceiling from the first reply on, as many as the batches ever sent at once.
//
// The walk between the batches (a folder's STAT, its listing) and the measure of a
// folder's size send single requests through it too (as an SFTPRequestGate), so
// that they give way as the batches do and count in what it measures.
//
// One lives for one folder transfer, on its thread, across its batches.

#include "OVSFTP/SFTPConnection.h"
#include "OVSFTP/SFTPTransferPace.h"

#include "OVPlatform/Core/Cancellation.h"

#include <cstddef>
#include <deque>
#include <memory>

class SFTPBatchPace : public SFTPRequestGate {
public:
    // Requests in flight at most, and before the first reply.
    static constexpr int64_t mostInFlight = 32;
    static constexpr int64_t firstInFlight = 4;

    SFTPBatchPace(SFTPConnection& connection, CancellationToken cancel);

    // Sends the request `issue` makes once the pace has room for it and no other
    // request waits: until then it waits for the oldest request in flight (whose
    // reply stays for whoever takes it) or for the others' replies. Never throws
    // what a reply carries; a request given up on stops counting.
    template <typename Issue>
    std::shared_ptr<SFTPPendingReply> send(Issue&& issue)
    {
        makeRoom();
        std::shared_ptr<SFTPPendingReply> reply = issue();
        sent(reply);
        return reply;
    }
    // How many files the next batch takes, when each keeps about `perFile` requests
    // in flight at once: what the pace has room for, at least one, at most `most`.
    size_t files(size_t most, size_t perFile);

    void beforeSending() override { makeRoom(); }
    void sent(const std::shared_ptr<SFTPPendingReply>& reply) override;

private:
    using Clock = SFTPTransferPace::Clock;
    void makeRoom();
    // Tells the pace of the replies in, oldest first.
    void takeAnswered();

    SFTPConnection& m_connection;
    const CancellationToken m_cancel;
    SFTPTransferPace m_pace;
    struct InFlight {
        std::shared_ptr<SFTPPendingReply> reply;
        Clock::time_point sent;
    };
    std::deque<InFlight> m_inFlight;
};
