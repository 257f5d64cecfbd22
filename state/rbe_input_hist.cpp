// Rollback input history. Each slot is a ring of 128 frames indexed by tick; a frame counts for a
// tick only when valid and stamped with that tick. Prediction repeats the slot's newest frame in
// the window before the tick, invented or not, so a held stick stays held while inputs are late.
#include "state/rbe_input_hist.h"

#include <cstring>

// Needed because buttons are active low: a frame left at zero would read as every button held.
static constexpr uint16_t kButtonsReleased = 0xFFFF;

// Each operation that takes a slot passes through here before it indexes frames. The slot must be
// below both the count set by reset and the array's own bound.
static bool slot_ok(const RbeInputHist* hist, int32_t slot) {
    return hist && slot >= 0 && slot < hist->slot_count && slot < int32_t(RBE_IH_SLOTS);
}

// Does not look at the stamp, so a write here evicts whatever tick shared the position: tick 300
// lands at 300 % 128 = 44, where tick 172 was.
static RbeInputFrame& entry_at(RbeInputHist* hist, int32_t slot, uint32_t tick) {
    return hist->frames[slot][tick % RBE_IH_TICKS];
}

// The stamp check rejects a position since reused: once tick 130 sits at position 2, asking for
// tick 2 gives null.
static const RbeInputFrame* held_frame(const RbeInputHist* hist, int32_t slot, uint32_t tick) {
    const RbeInputFrame& e = hist->frames[slot][tick % RBE_IH_TICKS];
    return e.valid && e.tick == tick ? &e : nullptr;
}

static RbeInputFrame idle_frame(uint32_t tick) {
    RbeInputFrame f{};
    f.tick = tick;
    f.buttons = kButtonsReleased;
    f.predicted = 1;
    f.valid = 1;
    return f;
}

// Stores an invented frame and hands a copy out.
static int store_invented(RbeInputHist* hist, int32_t slot, const RbeInputFrame& f, RbeInputFrame* out) {
    entry_at(hist, slot, f.tick) = f;
    if (out) *out = f;
    return 1;
}

void rbe_ih_reset(RbeInputHist* hist, int32_t slots) {
    if (!hist) return;
    // Zeroing clears valid in all eight slots, including those at or above the new count.
    std::memset(hist->frames, 0, sizeof hist->frames);
    hist->slot_count = slots < 1 ? 1 : slots > int32_t(RBE_IH_SLOTS) ? int32_t(RBE_IH_SLOTS) : slots;
}

int rbe_ih_put(RbeInputHist* hist, int32_t slot, const RbeInputFrame* frame) {
    if (!slot_ok(hist, slot) || !frame || !frame->valid) return 0;
    RbeInputFrame& e = entry_at(hist, slot, frame->tick);
    e = *frame;
    e.valid = 1;
    return 1;
}

int rbe_ih_get(const RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    if (!slot_ok(hist, slot) || !out) return 0;
    const RbeInputFrame* e = held_frame(hist, slot, tick);
    if (!e) return 0;
    *out = *e;
    return 1;
}

int rbe_ih_invent_hold_last(RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    if (!slot_ok(hist, slot)) return 0;
    RbeInputFrame f = idle_frame(tick);
    // Keeps tick - back from wrapping below 0: tick 5 searches 4 down to 0, and tick 0 searches
    // nothing and stays idle.
    uint32_t back_limit = tick < RBE_IH_LOOKBACK ? tick : uint32_t(RBE_IH_LOOKBACK);
    for (uint32_t back = 1; back <= back_limit; ++back) {
        const RbeInputFrame* prev = held_frame(hist, slot, tick - back);
        if (!prev) continue;
        f.buttons = prev->buttons;
        f.stick_x = prev->stick_x;
        f.stick_y = prev->stick_y;
        f.analog = prev->analog ? 1 : 0;
        // The search runs backwards, so the first hit is the newest; predicted stays 1 from the
        // idle frame even when the source was confirmed.
        break;
    }
    // Storing the result lets the next tick find it one step back, so a run of inventions can
    // carry a hold beyond the lookback window.
    return store_invented(hist, slot, f, out);
}

int rbe_ih_invent_idle(RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out) {
    if (!slot_ok(hist, slot)) return 0;
    return store_invented(hist, slot, idle_frame(tick), out);
}

// Touches this tick alone: later frames already invented from the old input keep it until they are
// written again.
int rbe_ih_promote(RbeInputHist* hist, int32_t slot, const RbeInputFrame* frame) {
    if (!slot_ok(hist, slot) || !frame || !frame->valid) return 0;
    RbeInputFrame& e = entry_at(hist, slot, frame->tick);
    e.tick = frame->tick;
    e.buttons = frame->buttons;
    e.stick_x = frame->stick_x;
    e.stick_y = frame->stick_y;
    e.analog = frame->analog;
    e.predicted = 0;
    e.valid = 1;
    return 1;
}

void rbe_ih_frame_to_contract(const RbeInputFrame* frame, QNetInputContractFrame* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!frame) return;
    out->tick = frame->tick;
    out->buttons = frame->buttons;
    out->stick_x = frame->stick_x;
    out->stick_y = frame->stick_y;
    out->predicted = frame->predicted ? 1 : 0;
}
