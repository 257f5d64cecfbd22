// A scripted netplay session for the console rollback layer: a simulation tick the test sets,
// per-slot pads by wire tick, and recorded frame commits and RB_SYNC messages. install() binds the
// layer's session operations to this object (one at a time); the session pointer the layer sees
// is this object's address and is never dereferenced by it.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "state/psx_netplay_rb.h"

struct ScriptedRbSession {
    uint32_t sim = 0;
    std::map<std::pair<int32_t, uint32_t>, PsxNetPad> pads;  // (slot, wire) -> pad
    struct Commit { uint32_t tick, digest; uint64_t at_ms; };
    std::vector<Commit> commits;
    struct Sync { uint32_t op, epoch, a, b, c; int32_t slot; uint32_t flags; };
    std::vector<Sync> syncs;
    uint64_t now_ms = 1000;  // the layer's clock while installed

    QNetSession* handle() { return reinterpret_cast<QNetSession*>(this); }
    void install();
    void uninstall();
};
