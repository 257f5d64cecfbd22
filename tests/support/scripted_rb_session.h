// A scripted netplay session for the console rollback layer: a simulation tick the test sets,
// per-slot pads by wire tick, recorded frame commits and episode messages, and queues of the
// peer's episode messages for the layer to take. install() binds the
// layer's session operations to this object (one at a time); the session pointer the layer sees
// is this object's address and is never dereferenced by it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "state/psx_netplay_rb.h"

struct ScriptedRbSession {
    uint32_t sim = 0;
    std::map<std::pair<int32_t, uint32_t>, PsxNetPad> pads;  // (slot, wire) -> pad
    // A seat whose pad every wire tick not in pads reads as sampled and idle: the local seat of a
    // test that does not model how far ahead its pad is sampled (-1: none).
    int32_t idle_slot = -1;
    struct Commit { uint32_t tick, digest; uint64_t at_ms; };
    std::vector<Commit> commits;
    struct Sync { uint32_t op, epoch, a, b, c; int32_t slot; uint32_t flags; };
    std::vector<Sync> syncs;
    // Sent by the layer.
    std::vector<PsxRbSealRowsMsg> seal_rows_sent;
    std::vector<PsxRbBaselineMsg> baselines_sent;
    std::vector<PsxRbPostMsg> posts_sent;
    // Waiting to be taken by the layer (the peer's messages), oldest first.
    std::deque<PsxRbSyncMsg> sync_in;
    std::deque<PsxRbSealRowsMsg> seal_rows_in;
    std::deque<PsxRbBaselineMsg> baselines_in;
    std::deque<PsxRbPostMsg> posts_in;
    std::vector<uint32_t> resolved_sent;
    struct Resolved { uint32_t tick; int32_t from; };
    std::deque<Resolved> resolved_in;
    uint32_t remote_tip = 0;          // the highest tip the peer reported
    uint16_t live_pad = 0xFFFF;       // the live local pad (nothing pressed)
    uint64_t now_ms = 1000;  // the layer's clock while installed
    // State transfer: the probes and transfers the layer started (op, size, checksum), the busy
    // flag, refusals, and the peer's probe answers waiting to be taken.
    struct StateProbe { uint8_t op; uint32_t size, checksum; };
    std::vector<StateProbe> probes;
    std::vector<StateProbe> transfers;
    std::vector<std::vector<uint8_t>> transfer_blobs;  // what each transfer sent
    bool state_busy = false;
    bool refuse_probe = false, refuse_begin = false;
    std::deque<bool> probe_replies;
    int probes_finished = 0;

    QNetSession* handle() { return reinterpret_cast<QNetSession*>(this); }
    void install();
    void uninstall();
};
