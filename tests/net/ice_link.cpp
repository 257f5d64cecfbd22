/*
 * Each emitted signal is stored twice, once unchanged for inspection and once readdressed for the
 * peer, and delivery drains only the second copy. The candidate log therefore stays complete after
 * delivery.
 */
#include "tests/net/ice_link.h"

#include <sstream>

void ice_queue_signal(const QNetIceSignal* signal, void* user) {
    auto* queue = static_cast<IceSignalQueue*>(user);
    queue->emitted.push_back(*signal);
    QNetIceSignal peer = *signal;
    if (peer.kind == QNET_ICE_SIGNAL_LOCAL_DESCRIPTION) peer.kind = QNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    if (peer.kind == QNET_ICE_SIGNAL_LOCAL_CANDIDATE) peer.kind = QNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    queue->pending.push_back(peer);
}

int ice_deliver(IceSignalQueue* queue, const std::function<void(const QNetIceSignal*)>& push) {
    int delivered = 0;
    while (!queue->pending.empty()) {
        // The record is copied and popped before push runs, so push may queue more signals here;
        // the loop delivers those too and counts them.
        const QNetIceSignal signal = queue->pending.front();
        queue->pending.pop_front();
        push(&signal);
        ++delivered;
    }
    return delivered;
}

std::vector<std::string> ice_signalled_candidates(const IceSignalQueue& queue) {
    std::vector<std::string> lines;
    for (const QNetIceSignal& s : queue.emitted) {
        if (s.kind == QNET_ICE_SIGNAL_LOCAL_CANDIDATE) lines.emplace_back(s.text);
        if (s.kind != QNET_ICE_SIGNAL_LOCAL_DESCRIPTION) continue;
        std::istringstream in(s.text);
        std::string line;
        // Searching from position 0 matches only a prefix. getline drops the newline but keeps any
        // carriage return.
        while (std::getline(in, line))
            if (line.rfind("a=candidate:", 0) == 0 || line.rfind("candidate:", 0) == 0) lines.push_back(line);
    }
    return lines;
}
