// The signalling road between two ICE ends of one test process: each end's emitted records land
// in an in-memory queue (kinds 1 and 3 turned into 2 and 4, as the front end does for a peer's
// records), and deliver() hands them to the other end, oldest first. Every emitted record is also
// kept in a log so a test can inspect what was signalled.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "net/qnet_ice_state.h"

struct IceSignalQueue {
    std::deque<QNetIceSignal> pending;  // as the peer will receive them
    std::vector<QNetIceSignal> emitted; // as this end emitted them
};

// A QNetIceSignalCallback / session on_signal; user is the IceSignalQueue.
void ice_queue_signal(const QNetIceSignal* signal, void* user);
// Hands every queued record to push, oldest first; the number delivered.
int ice_deliver(IceSignalQueue* queue, const std::function<void(const QNetIceSignal*)>& push);
// Every candidate line in the emitted records: kind 3 texts and the candidate lines of kind 1.
std::vector<std::string> ice_signalled_candidates(const IceSignalQueue& queue);
