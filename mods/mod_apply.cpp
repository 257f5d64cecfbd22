// Plan application: where a committed plan reaches the running game.
//
// The executable writes go into guest memory once, when the game's entry point is first
// dispatched, and again after every restore of a saved machine state; disc writes and overlays go
// into every sector the disc reader delivers once start-up has switched disc patching on. Every
// write is guarded by the stock bytes it replaces: before anything is changed all guards are
// compared, and a mismatch refuses the whole plan (executable) or all further disc patching
// (disc), reported once on standard error. Sector lookups go through the per-LBA indexes the
// commit built, so a sector the plan does not touch costs one map lookup per index.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

using KrovanethV4::ModPatchTarget;
using KrovanethV4::ModResolution;
using KrovanethV4::ModSectorIndex;
using KrovanethV4::mod_runtime_state;
using KrovanethV4::RuntimeMods;

enum : uint32_t {
    PHYSICAL_MASK = 0x1FFFFFFF,
    FORM1_MIN_RAW_BYTES = 2072,  // a raw read long enough to hold the mode and sub-header bytes
    MODE_BYTE = 15,
    SUBMODE_BYTE = 18,
    SUBMODE_FORM2 = 0x20,
    USER_DATA_OFFSET = 24,
    USER_SECTOR_BYTES = 2048,
    RAW_SECTOR_BYTES = 2352,
};

// Stores one write's bytes through the guest bus and marks them as written code.
static void apply_main_write(const ModResolution::Write& write) {
    if (!write.fields.empty()) {
        for (const ModResolution::Write::Field& field : write.fields) {
            const uint32_t start = uint32_t(write.address + field.offset);
            for (size_t i = 0; i < field.bytes.size(); i++) psx_write_byte(uint32_t(start + i), field.bytes[i]);
            dirty_ram_mark_executable_range(start & PHYSICAL_MASK, uint32_t(field.bytes.size()));
        }
        return;
    }
    const uint32_t start = uint32_t(write.address);
    for (size_t i = 0; i < write.replace.size(); i++) psx_write_byte(uint32_t(start + i), write.replace[i]);
    dirty_ram_mark_executable_range(start & PHYSICAL_MASK, uint32_t(write.replace.size()));
}

static void apply_main_writes(const ModResolution& plan) {
    for (const ModResolution::Write& write : plan.writes)
        if (write.target == ModPatchTarget::main_exe) apply_main_write(write);
}

// The first guest address of an executable write whose byte is neither the stock one nor (when
// planned is given) the one the plan itself stores there; true when there is one.
static bool find_guard_failure(const ModResolution& plan, const std::map<uint32_t, uint8_t>* planned,
                               uint32_t* address) {
    for (const ModResolution::Write& write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe) continue;
        for (size_t i = 0; i < write.expected.size(); i++) {
            const uint32_t at = uint32_t(write.address + i);
            const uint8_t byte = psx_read_byte(at);
            if (byte == write.expected[i]) continue;
            if (planned) {
                const auto it = planned->find(at);
                if (it != planned->end() && it->second == byte) continue;
            }
            *address = at;
            return true;
        }
    }
    return false;
}

// Every byte the plan's executable writes store, later writes winning.
static std::map<uint32_t, uint8_t> planned_image(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> image;
    for (const ModResolution::Write& write : plan.writes) {
        if (write.target != ModPatchTarget::main_exe) continue;
        if (write.fields.empty()) {
            for (size_t i = 0; i < write.replace.size(); i++) image[uint32_t(write.address + i)] = write.replace[i];
            continue;
        }
        for (const ModResolution::Write::Field& field : write.fields)
            for (size_t i = 0; i < field.bytes.size(); i++)
                image[uint32_t(write.address + field.offset + i)] = field.bytes[i];
    }
    return image;
}

// One pass over a sector in one address space: guards, then writes, then overlays. False when a
// guard failed (the sector is left as this pass found it).
static bool patch_sector_pass(RuntimeMods& mods, uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
    const ModPatchTarget target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    const ModSectorIndex& writes = raw ? mods.raw_write_index : mods.user_write_index;
    const ModSectorIndex& overlays = raw ? mods.raw_overlay_index : mods.user_overlay_index;
    const uint64_t pos = uint64_t(lba) * length, end = pos + length;
    const ModResolution& plan = mods.current;

    const auto written = writes.find(lba);
    if (written != writes.end()) {
        auto inside = [&](const ModResolution::Write& w) {
            return w.target == target && w.address >= pos && w.address + w.expected.size() <= end;
        };
        for (size_t i : written->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            for (size_t k = 0; k < w.expected.size(); k++) {
                if (buffer[w.address - pos + k] == w.expected[k]) continue;
                std::fprintf(stderr,
                             "krovaneth: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, size_t(w.address - pos));
                mods.disc_rejected = true;
                return false;
            }
        }
        for (size_t i : written->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!inside(w)) continue;
            if (w.fields.empty()) {
                std::copy(w.replace.begin(), w.replace.end(), buffer + (w.address - pos));
                continue;
            }
            for (const ModResolution::Write::Field& f : w.fields)
                std::copy(f.bytes.begin(), f.bytes.end(), buffer + (w.address - pos + f.offset));
        }
    }

    const auto laid = overlays.find(lba);
    if (laid == overlays.end()) return true;
    for (size_t i : laid->second) {
        const ModResolution::Overlay& o = plan.overlays[i];
        const uint64_t start = std::max(o.offset, pos), stop = std::min(o.offset + o.data.size(), end);
        if (start >= stop) continue;
        std::copy(o.data.begin() + (start - o.offset), o.data.begin() + (stop - o.offset), buffer + (start - pos));
    }
    return true;
}

// The stock image behind a derived disc, opened once a plan is refused at the entry point: the
// derived image stays mounted, but from then on every sector is the stock one, so that "booting
// unmodified" holds for the disc too.
static PS1::ISOReader s_stock_disc;
static std::string s_stock_disc_path;

static void deliver_stock_sector(const RuntimeMods& mods, uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
    if (mods.effective_disc_path.empty() || mods.disc_path.empty()) return;
    if (s_stock_disc_path != mods.disc_path.string()) {
        s_stock_disc_path = mods.disc_path.string();
        if (!s_stock_disc.Open(s_stock_disc_path))
            std::fprintf(stderr, "krovaneth: cannot open the stock disc %s; the derived disc stays in use\n",
                         s_stock_disc_path.c_str());
    }
    if (!s_stock_disc.IsOpen()) return;
    uint8_t sector[RAW_SECTOR_BYTES];
    if (raw && length == RAW_SECTOR_BYTES && s_stock_disc.ReadRawSector(lba, sector))
        std::copy(sector, sector + RAW_SECTOR_BYTES, buffer);
    else if (!raw && length == USER_SECTOR_BYTES && s_stock_disc.ReadSector(lba, sector))
        std::copy(sector, sector + USER_SECTOR_BYTES, buffer);
}

extern "C" {

void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || mods.applied || (pc & PHYSICAL_MASK) != mods.entry_pc) return;
    const ModResolution& plan = mods.current;
    mods.applied = true;
    if (plan.writes.empty()) return;
    uint32_t failed = 0;
    if (find_guard_failure(plan, nullptr, &failed)) {
        std::fprintf(stderr,
                     "krovaneth: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failed);
        // Unmodified means all of it: no more disc changes and no more plugin calls either.
        mods.entry_rejected = true;
        return;
    }
    apply_main_writes(plan);
    std::printf("krovaneth: applied mod plan %s\n", plan.fingerprint.c_str());
}

void mod_runtime_on_savestate_loaded(void) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.current.ok || mods.entry_rejected) return;
    const ModResolution& plan = mods.current;
    if (!mods.applied) {
        const std::map<uint32_t, uint8_t> image = planned_image(plan);
        uint32_t failed = 0;
        if (find_guard_failure(plan, &image, &failed)) {
            std::fprintf(stderr,
                         "krovaneth: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         plan.fingerprint.c_str(), failed);
            return;
        }
    }
    if (plan.writes.empty()) {
        mods.applied = true;
        return;
    }
    bool any = false;
    for (const ModResolution::Write& write : plan.writes) any = any || write.target == ModPatchTarget::main_exe;
    apply_main_writes(plan);
    mods.applied = true;
    if (any) std::printf("krovaneth: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}

void mod_runtime_patch_disc_sector(unsigned lba, int raw, uint8_t* buffer, int length) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mods.initialized || !mods.disc_patches_enabled || !buffer || length <= 0) return;
    if (mods.entry_rejected) {
        deliver_stock_sector(mods, lba, raw != 0, buffer, uint32_t(length));
        return;
    }
    if (mods.disc_rejected) return;
    if (!raw) {
        patch_sector_pass(mods, lba, false, buffer, uint32_t(length));
        return;
    }
    const bool form1 = uint32_t(length) >= FORM1_MIN_RAW_BYTES && buffer[MODE_BYTE] == 2 &&
                       (buffer[SUBMODE_BYTE] & SUBMODE_FORM2) == 0;
    if (!patch_sector_pass(mods, lba, true, buffer, uint32_t(length)) || !form1) return;
    patch_sector_pass(mods, lba, false, buffer + USER_DATA_OFFSET, USER_SECTOR_BYTES);
}

void mod_runtime_enable_disc_patches(void) { mod_runtime_state().disc_patches_enabled = true; }

}  // extern "C"
