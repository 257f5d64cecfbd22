// Rollback input history: for every player slot, the input frame of each of the last 128 ticks,
// whether it was received, produced locally or invented by prediction. It tells admission, replay
// and correction which input tick T of slot S ran on.
//
// Tick T of slot S lives at frames[S][T % 128]; an entry answers for T only when it is valid and
// its tick field is T, so tick T + 128 silently takes T's place. The record is a plain value kept
// inside the netplay front end's state; nothing is allocated. Every operation answers 0 and
// changes nothing for a missing record or pointer, or a slot outside 0..slot_count-1.
#pragma once

#include <cstdint>

#include "state/qnet_input_contract.h"

extern "C" {

enum : uint32_t {
    RBE_IH_SLOTS = 8,
    RBE_IH_TICKS = 128,
    RBE_IH_LOOKBACK = 127,  // how far back hold-last searches for a frame to repeat
};

struct RbeInputFrame {
    uint32_t tick;
    uint16_t buttons;   // active low; 0xFFFF is nothing pressed
    int8_t stick_x;     // first analog axis, re-centred so the pad's 0x80 reads 0
    int8_t stick_y;
    uint8_t predicted;  // 1 when invented by prediction
    uint8_t valid;      // 1 when the entry holds a frame
    uint8_t analog;     // 1 when the pad was in analog mode
};
static_assert(sizeof(RbeInputFrame) == 12, "RbeInputFrame layout");

struct RbeInputHist {
    RbeInputFrame frames[RBE_IH_SLOTS][RBE_IH_TICKS];
    int32_t slot_count;  // 1..8
};

// Empties every entry; the slot count is clamped into 1..8.
void rbe_ih_reset(RbeInputHist* hist, int32_t slots);
// Stores a copy of a valid frame at its own tick's position, keeping its predicted flag. 1 or 0.
int rbe_ih_put(RbeInputHist* hist, int32_t slot, const RbeInputFrame* frame);
// 1 and the frame in out when the slot holds exactly that tick; out is left alone otherwise.
int rbe_ih_get(const RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out);
// Invents the slot's frame for tick by repeating its newest frame of the 127 ticks before (idle
// when there is none), stores it as predicted and copies it to out when given.
int rbe_ih_invent_hold_last(RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out);
// Stores (and copies to out when given) the idle predicted frame for tick.
int rbe_ih_invent_idle(RbeInputHist* hist, int32_t slot, uint32_t tick, RbeInputFrame* out);
// Writes a valid frame's input at its tick as confirmed (predicted 0), whatever was there.
int rbe_ih_promote(RbeInputHist* hist, int32_t slot, const RbeInputFrame* frame);
// Fills a contract frame from a history frame (out zeroed first; a missing frame leaves it zeroed).
void rbe_ih_frame_to_contract(const RbeInputFrame* frame, QNetInputContractFrame* out);

}  // extern "C"
