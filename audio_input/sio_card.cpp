// Memory cards behind SIO0: the byte-by-byte state machine of the read, write and get-ID
// commands, the per-slot FLAG, putting a transaction aside while a pad exchange uses the port,
// and the interrupt-7 hand-off that card drivers of some games depend on.
//
// State flow. s_live is the transaction on the wire; s_records keeps one per connector (the
// FLAG always, a suspended transaction while a pad exchange runs). A transaction opens at the
// 0x81 start byte and closes when the state machine returns to idle, or when the port is
// reset, deselected or restarted; each close may schedule an unstick pulse (see below).
#include <cstdlib>
#include <cstring>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/sio_card_diag.h"
#include "audio_input/sio_devices.h"
#include "base/cycle_clock.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/guest_peek.h"
#include "base/irq_lines.h"

// The *_CYCLES values and the cool-down are measured on psx_get_cycle_count(), while
// CARD_IMASK_HOLD_CALLS counts calls. Valid sectors run from 0 to CARD_SECTOR_LAST.
// CARD_TXN_MAX_BYTES limits only what the diagnostic record keeps, not how long an exchange may
// last.
enum : uint32_t {
    CARD_FLAG_NEW = 0x08,
    CARD_SECTOR_LAST = 0x3FF,
    CARD_DEFER_CYCLES = 1128960,
    CARD_PRESENT_HOLD_CYCLES = 5644800,
    CARD_UNSTICK_COOLDOWN = 17640,
    CARD_UNSTICK_MAX_PULSES = 128,
    CARD_IMASK_HOLD_CALLS = 32,
    CARD_TXN_MAX_BYTES = 256,
};

enum : uint8_t { CMD_READ = 'R', CMD_WRITE = 'W', CMD_GET_ID = 'S', END_GOOD = 'G', END_BAD_CHECKSUM = 'N' };

// TXN_SUCCESS means the protocol ran to its last byte, not that the data was accepted: a write
// answered with END_BAD_CHECKSUM or 0xFF still closes as a success. A plain deselect in the middle
// of a transfer closes as TXN_ABORT_OTHER.
enum CardTxnOutcome {
    TXN_SUCCESS = 1,
    TXN_ABORT_RESELECT = 2,
    TXN_ABORT_RESET = 3,
    TXN_ABORT_SLOT = 4,
    TXN_ABORT_BAD_CMD = 5,
    TXN_ABORT_OTHER = 6,
};

// One title's card driver keeps its state in these guest words.
enum : uint32_t { OWX_WORD_A = 0x800A6C10, OWX_WORD_B = 0x800B4E30, OWX_WORD_C = 0x800B4E38 };

// State 0 is idle; any other value names the step that will handle the next byte. Default
// construction sets the flag to CARD_FLAG_NEW and the slot to 0, so code that clears a machine
// must put back whichever of the two it needs.
struct CardMachine {
    int32_t state = 0;
    int32_t slot = 0;
    uint8_t cmd = 0;
    uint8_t msb = 0, lsb = 0;
    uint16_t sector = 0;
    uint8_t data[MEMCARD_SECTOR_SIZE] = {};
    // Index of the next data byte to send or store; it ends at MEMCARD_SECTOR_SIZE once a sector
    // is through.
    int32_t idx = 0;
    uint8_t checksum = 0;  // read: the checksum to send; write: the end code to send
    uint8_t flag = CARD_FLAG_NEW;
};

static CardMachine s_live;
static CardMachine s_records[MEMCARD_SLOTS];

// Stays true while a transaction is suspended in s_records, when s_live.state is already 0.
static bool s_txn_open;
static uint32_t s_txn_bytes;
static uint8_t s_txn_head[3];  // first bytes sent, to recognise a torn read
static int s_txn_last_outcome;
// Counts only the cuts that pass through note_abort: a reselect over a suspended transaction and a
// port reset. Deselects and refused commands are not included.
static uint32_t s_card_aborts;

// Diagnostics: the open transaction's record, the ring of closed ones, the hand-off ring and the
// card counters. They live for the process; sio_card_reset leaves them alone.
static SioCardTxn s_txn_cur;
static SioCardTxn* s_txn_buf;  // SIO_TXN_RING_CAP records, at the first close
static uint32_t s_txn_idx, s_txn_seq;
static SioCardHandoffEntry s_card_handoff[SIO_HANDOFF_CAP];
static uint32_t s_handoff_idx;
static uint64_t s_handoff_count;
static uint32_t s_mc_probe, s_mc_ack, s_mc_cmd, s_mc_read, s_mc_read_done, s_mc_last_caller;
static uint32_t s_mc_abort_state, s_mc_abort_ctrl;

// Gates the hand-off log. A torn read or sio_card_arm_handoff sets it, and only sio_card_reset
// clears it.
static bool s_handoff_armed;
static uint64_t s_defer_until;
static bool s_hold_armed;
static uint32_t s_hold_seq;
static uint64_t s_hold_cycle;
static bool s_unstick_pending;
static uint32_t s_unstick_pulses;
static uint64_t s_unstick_cooldown_until;
// -1 means no hold is running, a positive value is the number of further calls that may hold, and
// 0 means the hold is used up.
static int32_t s_imask_hold_countdown = -1;


static void unstick_pulse_step(void);

/* ---------------------------------------------------------------------------------------------
 * Lifecycle and transactions.
 * ------------------------------------------------------------------------------------------- */

static void idle_keeping_flag(CardMachine& m) {
    // Plain reinitialisation would bring back CARD_FLAG_NEW and tell the guest that the card had
    // been changed. The slot does fall back to 0 here, so a caller that needs it assigns it
    // afterwards.
    const uint8_t flag = m.flag;
    m = CardMachine{};
    m.flag = flag;
}

void sio_card_reset(void) {
    // The live flag survives, but both records return to CARD_FLAG_NEW. The next new selection
    // copies its flag from the record, so the guest then sees a new card.
    idle_keeping_flag(s_live);
    for (CardMachine& r : s_records) r = CardMachine{};
    // A new machine has no transaction under way and owes its driver no hand-off, hold or pulse;
    // a cool-down measured in the previous run's cycles would otherwise hold the next one back.
    s_txn_open = false;
    s_txn_bytes = 0;
    s_handoff_armed = s_hold_armed = s_unstick_pending = false;
    s_defer_until = s_hold_cycle = s_unstick_cooldown_until = 0;
    s_hold_seq = s_unstick_pulses = 0;
    s_imask_hold_countdown = -1;
}

bool sio_card_busy(void) { return s_live.state != 0; }
int sio_card_state(void) { return s_live.state; }

static void txn_open(void) {
    // Makes the call harmless for a resumed transaction, which goes on filling the record it
    // started with.
    if (s_txn_open) return;
    s_txn_open = true;
    s_txn_bytes = 0;
    std::memset(s_txn_head, 0, sizeof s_txn_head);
    s_txn_cur = SioCardTxn{};
    s_txn_cur.seq = ++s_txn_seq;
    s_txn_cur.byte_seq_open = s_txn_cur.byte_seq_last = int32_t(sio_get_seq());
    s_txn_cur.func_open = g_debug_current_func_addr;
    s_txn_cur.slot = uint8_t(s_live.slot);
    // -1 marks the sector as not yet known, since 0 is a valid sector; note_card_progress fills it
    // in when the low address byte arrives.
    s_txn_cur.sector = -1;
}

static void txn_append(uint8_t sent, uint8_t received) {
    if (s_txn_bytes < 3) s_txn_head[s_txn_bytes] = sent;
    // The count stops at 256, so later bytes are left out of the record and its length never
    // exceeds its arrays.
    if (s_txn_bytes < CARD_TXN_MAX_BYTES) {
        s_txn_cur.sent[s_txn_bytes] = sent;
        s_txn_cur.received[s_txn_bytes] = received;
        s_txn_bytes++;
    }
    s_txn_cur.bytes = uint16_t(s_txn_bytes);
    s_txn_cur.byte_seq_last = int32_t(sio_get_seq());
}

// The closed transaction goes to the ring (its storage taken now; without it the record is dropped).
static void txn_record_close(uint8_t outcome) {
    s_txn_cur.func_close = g_debug_current_func_addr;
    // This is the interrupted state only because the deselect and reset paths close the
    // transaction before they clear s_live.state. After a normal end the machine is already idle
    // and 0 is stored.
    s_txn_cur.state_at_close = uint8_t(s_live.state);
    s_txn_cur.outcome = outcome;
    if (s_txn_buf == nullptr) s_txn_buf = static_cast<SioCardTxn*>(std::calloc(SIO_TXN_RING_CAP, sizeof(SioCardTxn)));
    if (s_txn_buf == nullptr) return;
    s_txn_buf[s_txn_idx] = s_txn_cur;
    s_txn_idx = (s_txn_idx + 1) % SIO_TXN_RING_CAP;
}

void sio_card_handoff_note(uint8_t kind, uint8_t value) {
    // Nothing is logged until the hand-off is armed, so txn_close arms it before noting the torn
    // read.
    if (!s_handoff_armed) return;
    SioCardHandoffEntry& e = s_card_handoff[s_handoff_idx];
    e.kind = kind;
    e.value = value;
    e.imask = uint16_t(g_i_mask & IRQ_LINE_MASK);
    e.store_pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.word_a = g_guest_peek->read_word(OWX_WORD_A);
    e.word_b = g_guest_peek->read_word(OWX_WORD_B);
    e.word_c = g_guest_peek->read_word(OWX_WORD_C);
    e.cycle = psx_get_cycle_count();
    s_handoff_idx = (s_handoff_idx + 1) % SIO_HANDOFF_CAP;
    s_handoff_count++;
}

static uint8_t owx_word_a_low(void) { return uint8_t(g_guest_peek->read_word(OWX_WORD_A)); }

static void note_abort(int32_t state) {
    // Call this while the interrupted state is still at hand, before the caller clears it.
    s_card_aborts++;
    s_mc_abort_state = uint32_t(state);
    s_mc_abort_ctrl = sio_peek_ctrl();
}

static bool owx_guest_ready(void) {
    // Both words are tested as signed values: word A must not be negative and word C must be zero.
    // For example, 0xFFFFFFFF in word A means not ready.
    return int32_t(g_guest_peek->read_word(OWX_WORD_A)) >= 0 && int32_t(g_guest_peek->read_word(OWX_WORD_C)) == 0;
}

// The guest's card driver waits for an interrupt-7 edge that the aborted exchange never gave.
static void force_irq7_edge(void) {
    // The order matters: the line is unmasked and its pending bit cleared first, so that the raise
    // starts from a clear bit and gives a fresh edge even if interrupt 7 was already pending. This
    // changes the I_MASK the guest set.
    g_i_mask |= 1u << IRQ_SIO;
    g_i_stat &= ~(1u << IRQ_SIO);
    psx_irq_raise(IRQ_SIO, 0);
}

void sio_card_extend_deferral(void) {
    const uint64_t until = psx_get_cycle_count() + CARD_DEFER_CYCLES;
    // The deadline only ever moves later. A call at cycle 1,000,000 defers until cycle 2,128,960
    // unless a later deadline already stands.
    if (until > s_defer_until) s_defer_until = until;
}

static void txn_close(CardTxnOutcome outcome) {
    if (!s_txn_open) return;
    // Must be cleared before unstick_pulse_step below, which does nothing while a transaction is
    // open.
    s_txn_open = false;
    s_txn_last_outcome = outcome;
    txn_record_close(uint8_t(outcome));
    // Matches a read dropped after exactly three bytes: the start byte, the command and one more.
    // A read cut at any other length closes without arming the hand-off.
    const bool torn_read = outcome == TXN_ABORT_OTHER && s_txn_bytes == 3 && s_txn_head[0] == 0x81 &&
                           s_txn_head[1] == CMD_READ;
    if (torn_read) {
        s_handoff_armed = true;
        sio_card_handoff_note(SIO_HANDOFF_TORN_READ, CMD_READ);
        // A torn read gets the full budget of 128 pulses, whatever earlier transactions used up.
        s_unstick_pulses = 0;
        sio_card_extend_deferral();
        if (env_switch_on(EnvSwitchId::PSX_OWX_CARD_UNSTICK) && owx_guest_ready()) {
            force_irq7_edge();
            sio_card_handoff_note(SIO_HANDOFF_FORCED_IRQ, owx_word_a_low());
        }
    }
    // Every close asks for pulses, a successful one too; the guest's state words then decide
    // whether any is sent. The first may go out at once in the call below.
    if (env_switch_on(EnvSwitchId::PSX_OWX_CARD_UNSTICK)) s_unstick_pending = true;
    unstick_pulse_step();
}

/* ---------------------------------------------------------------------------------------------
 * The state machine.
 * ------------------------------------------------------------------------------------------- */

static uint8_t xor_bytes(const uint8_t* data, uint32_t len, uint8_t x) {
    for (uint32_t i = 0; i < len; i++) x ^= data[i];
    return x;
}

static void prepare_read(CardMachine& m) {
    // The range test comes first, so the card is never asked for a sector above 0x3FF. Such a
    // sector, or a failed read, is sent as 0xFF bytes.
    if (m.sector > CARD_SECTOR_LAST || memcard_read_sector(m.slot, m.sector, m.data) != 0)
        std::memset(m.data, 0xFF, sizeof m.data);
    // Computed after any 0xFF fill, so it matches the bytes actually sent. For sector 0x0123 the
    // seed is 0x01 ^ 0x23 = 0x22; an even number of 0xFF bytes cancels out, so a blank sector also
    // gives 0x22.
    m.checksum = xor_bytes(m.data, sizeof m.data, uint8_t(m.msb ^ m.lsb));
}

// The sector reaches the card file before the guest can read the end code.
static uint8_t finish_write(CardMachine& m, uint8_t received_checksum) {
    const uint8_t expected = xor_bytes(m.data, sizeof m.data, uint8_t(m.msb ^ m.lsb));
    // A bad sector takes precedence over a bad checksum, and the card is touched only when both
    // tests pass.
    if (m.sector > CARD_SECTOR_LAST) return 0xFF;
    if (received_checksum != expected) return END_BAD_CHECKSUM;
    memcard_write_sector(m.slot, m.sector, m.data);
    memcard_flush(m.slot);
    return END_GOOD;
}

static SioReply next(CardMachine& m, uint8_t reply, int state) {
    // A true second field goes with a transaction that expects another byte; last() returns false
    // and leaves the machine idle, which sio_card_step takes as the end.
    m.state = state;
    return {reply, true};
}

static SioReply last(CardMachine& m, uint8_t reply) {
    m.state = 0;
    return {reply, false};
}

// Handles one byte exchange: takes the guest's byte, returns the card's and moves to the next
// state. States 0 to 3 are common to all commands, 4 and 5 take the address, 6 to 12 send a
// sector, 13 to 18 receive one and 19 to 22 answer get-ID. States that don't use b accept any
// value.
static SioReply card_state_step(CardMachine& m, uint8_t b) {
    switch (m.state) {
    case 0:
        // A wrong start byte or an absent card leaves the state at 0 and expects nothing more.
        if (b != 0x81 || !memcard_is_present(m.slot)) return {0xFF, false};
        // A flush that failed earlier gets another chance before new data arrives.
        memcard_flush(m.slot);
        return next(m, 0xFF, 1);
    case 1:
        if (b != CMD_READ && b != CMD_WRITE && b != CMD_GET_ID) return last(m, 0xFF);
        m.cmd = b;
        {
            // The flag is reported once and then cleared by any accepted command. Only the live
            // copy changes here; the slot record receives it on suspend or deselect.
            const uint8_t flag = m.flag;
            m.flag = 0;
            return next(m, flag, 2);
        }
    case 2: return next(m, 0x5A, 3);
    case 3: return next(m, 0x5D, m.cmd == CMD_GET_ID ? 19 : 4);
    case 4:
        m.msb = b;
        return next(m, 0x00, 5);
    case 5:
        m.lsb = b;
        // The high byte comes first: 0x01 then 0x23 gives sector 0x123 (291). 0x04 then 0x00 gives
        // 1024, which is out of range but is refused only by the end code.
        m.sector = uint16_t(m.msb * 256 + m.lsb);
        m.idx = 0;
        if (m.cmd == CMD_READ) {
            // The whole sector is fetched now, so every data byte and the checksum come from the
            // same copy.
            prepare_read(m);
            return next(m, 0x00, 6);
        }
        return next(m, m.msb, 13);
    case 6: return next(m, 0x5C, 7);
    case 7: return next(m, 0x5D, 8);
    case 8: return next(m, m.msb, 9);
    case 9:
        m.idx = 0;
        return next(m, m.lsb, 10);
    case 10: {
        const uint8_t out = m.data[m.idx++];
        // The index has already advanced, so sending the last byte makes it equal the sector size
        // and moves on to the checksum without reading past the array.
        return next(m, out, m.idx >= int32_t(MEMCARD_SECTOR_SIZE) ? 11 : 10);
    }
    case 11: return next(m, m.checksum, 12);
    case 12: return last(m, m.sector > CARD_SECTOR_LAST ? 0xFF : END_GOOD);
    case 13:
        // The first data byte arrives while the card is still echoing the low address byte, so it
        // is stored here and state 14 continues from index 1.
        m.data[0] = b;
        m.idx = 1;
        return next(m, m.lsb, 14);
    case 14:
        m.data[m.idx++] = b;
        return next(m, 0x00, m.idx >= int32_t(MEMCARD_SECTOR_SIZE) ? 15 : 14);
    case 15:
        // The sector is stored at this point. The end code waits in the checksum field through
        // states 16 and 17 and goes out in state 18.
        m.checksum = finish_write(m, b);
        return next(m, 0x00, 16);
    case 16: return next(m, 0x5C, 17);
    case 17: return next(m, 0x5D, 18);
    case 18:
        m.flag = 0;
        return last(m, m.checksum);
    // The four get-ID bytes form two values, high byte first: 0x0400 sectors, matching the range 0
    // to 0x3FF, and 0x0080 bytes in each.
    case 19: return next(m, 0x04, 20);
    case 20: return next(m, 0x00, 21);
    case 21: return next(m, 0x00, 22);
    case 22: return last(m, 0x80);
    // An unknown state falls back to idle, and sio_card_step records that as TXN_ABORT_OTHER.
    default: return last(m, 0xFF);
    }
}

static int s_max_state_seen;  // highest card state met when a byte arrived

// Counters, the transaction's command and sector, and the read summary of a completed read.
static void note_card_progress(int before, uint8_t byte, uint8_t cmd_before) {
    const CardMachine& m = s_live;
    // Counts only start bytes that a present card accepted.
    if (before == 0 && m.state == 1) {
        s_mc_ack++;
        s_mc_last_caller = g_debug_current_func_addr;
        s_txn_cur.card_starts++;
    }
    if (before == 1) {
        s_mc_cmd++;
        if (s_txn_cur.command == 0) s_txn_cur.command = byte;
        if (byte == CMD_READ && m.state == 2) s_mc_read++;
    }
    if (before == 5 && s_txn_cur.sector < 0) s_txn_cur.sector = int16_t(m.sector);
    // State 12 sends the last byte of a read, so the sector, checksum and data are still in the
    // machine. Reads of an out-of-range sector are counted as well.
    if (before == 12 && cmd_before == CMD_READ) {
        s_mc_read_done++;
        card_read_summary_record(uint8_t(m.slot), cmd_before, m.sector, m.checksum, uint8_t(m.idx), m.data);
    }
}

uint32_t sio_get_mc_max_state(void) { return uint32_t(s_max_state_seen); }

SioReply sio_card_step(uint8_t byte) {
    // The step overwrites the state, and the value from before it is what tells how a transaction
    // ended.
    const int before = s_live.state;
    if (before > s_max_state_seen) s_max_state_seen = before;
    const uint8_t cmd_before = s_live.cmd;
    const SioReply reply = card_state_step(s_live, byte);
    // Appending precedes the close below, so the final byte is in the stored record and in the
    // count that the torn-read test uses.
    txn_append(byte, reply.byte);
    note_card_progress(before, byte, cmd_before);
    if (before != 0 && s_live.state == 0) {
        // 12, 18 and 22 are the last states of read, write and get-ID. Falling idle from state 1
        // means the command was refused.
        const bool done = before == 12 || before == 18 || before == 22;
        txn_close(done ? TXN_SUCCESS : before == 1 ? TXN_ABORT_BAD_CMD : TXN_ABORT_OTHER);
    }
    return reply;
}

/* ---------------------------------------------------------------------------------------------
 * Starting, suspending and resuming.
 * ------------------------------------------------------------------------------------------- */

void sio_card_begin(int slot, bool new_selection) {
    CardMachine& record = s_records[slot];
    if (new_selection) {
        s_mc_probe++;
        // A transaction still suspended on this slot cannot continue after a new selection, so it
        // is counted and closed as a reselect.
        if (record.state != 0) {
            note_abort(record.state);
            txn_close(TXN_ABORT_RESELECT);
        }
        s_live = CardMachine{};
        // A new selection takes the slot's own flag, since s_live may have last served the other
        // connector.
        s_live.flag = record.flag;
        record.state = 0;
    } else {
        // Within the same selection the live flag is the current one; the record is updated only
        // on suspend or deselect.
        idle_keeping_flag(s_live);
    }
    // Set before txn_open, which copies the slot into the new record.
    s_live.slot = slot;
    txn_open();
}

void sio_card_suspend(void) {
    // The transaction stays open in the diagnostics. Clearing the live state makes sio_card_busy
    // report idle, while sio_card_protocol_active still sees the suspended record.
    s_records[s_live.slot] = s_live;
    s_live.state = 0;
}

bool sio_card_resume(int slot) {
    CardMachine& record = s_records[slot];
    if (record.state != 0 && record.slot == slot) {
        // The transaction moves rather than being copied: the record goes idle, so it is never
        // active in two places.
        s_live = record;
        record.state = 0;
        txn_open();
        return true;
    }
    if (record.state != 0) txn_close(TXN_ABORT_SLOT);
    // With nothing to continue, the live machine still takes over the slot's flag but stays idle,
    // and false tells the caller so.
    s_live = record;
    s_live.state = 0;
    return false;
}

void sio_card_on_deselect(bool card_was_active) {
    if (card_was_active) {
        // Closing comes before the state is cleared, so the record shows where the exchange
        // stopped. A read dropped after three bytes is recognised as torn on this path.
        if (s_live.state != 0) txn_close(TXN_ABORT_OTHER);
        // Saves the flag for the next selection, but only if a card was being addressed; otherwise
        // s_live need not belong to this exchange.
        s_records[s_live.slot].flag = s_live.flag;
    }
    s_live.state = 0;
    for (CardMachine& r : s_records) idle_keeping_flag(r);
}

void sio_card_on_reset(void) {
    if (s_live.state != 0) {
        // Both calls need the interrupted state, so they precede the clearing below. The record
        // flags are kept, because a port reset is not a card change.
        note_abort(s_live.state);
        txn_close(TXN_ABORT_RESET);
    }
    s_live.state = 0;
    for (CardMachine& r : s_records) idle_keeping_flag(r);
}

/* ---------------------------------------------------------------------------------------------
 * Hand-off to the guest's card driver.
 * ------------------------------------------------------------------------------------------- */

static bool any_card_state_busy(void) {
    return s_live.state != 0 || s_records[0].state != 0 || s_records[1].state != 0;
}

int sio_card_protocol_active(void) { return any_card_state_busy() ? 1 : 0; }

void sio_card_arm_handoff(void) { s_handoff_armed = true; }

int sio_should_defer_thread_switch(void) {
    // A suspended or open transaction defers without a time limit; after that only the deadline
    // from sio_card_extend_deferral counts.
    if (any_card_state_busy() || s_txn_open) return 1;
    return psx_get_cycle_count() < s_defer_until ? 1 : 0;
}

int sio_hold_present_for_card(void) {
    if (!any_card_state_busy()) {
        s_hold_armed = false;
        return 0;
    }
    const uint32_t seq = sio_get_seq();
    const uint64_t now = psx_get_cycle_count();
    // Each change of the port's sequence restarts the window. An exchange that stalls therefore
    // holds presentation for 5,644,800 cycles after its last progress and then lets go.
    if (!s_hold_armed || seq != s_hold_seq) {
        s_hold_armed = true;
        s_hold_seq = seq;
        s_hold_cycle = now;
        return 1;
    }
    return now - s_hold_cycle < CARD_PRESENT_HOLD_CYCLES ? 1 : 0;
}

// After a card transaction closes, the driver of one title waits for interrupt-7 edges that
// the console would have given it; pulses are paced and stop once its state words say so.
static void unstick_pulse_step(void) {
    if (!s_unstick_pending || s_txn_open || !env_switch_on(EnvSwitchId::PSX_OWX_CARD_UNSTICK)) return;
    // The request stays pending during the cool-down, so a later pump call can send the pulse.
    if (psx_get_cycle_count() < s_unstick_cooldown_until) return;
    // A driver that is not ready cancels the request and restores the pulse budget. Word B at
    // zero, further down, also ends the request but leaves the count as it is.
    if (!owx_guest_ready()) {
        s_unstick_pending = false;
        s_unstick_pulses = 0;
    } else if (int32_t(g_guest_peek->read_word(OWX_WORD_B)) != 0) {
        force_irq7_edge();
        sio_card_handoff_note(SIO_HANDOFF_UNSTICK_PULSE, owx_word_a_low());
        s_unstick_cooldown_until = psx_get_cycle_count() + CARD_UNSTICK_COOLDOWN;
        // The count is not reset here, so once it has reached 128 a later close gets one pulse at
        // most, until a torn read, a driver that is not ready or sio_card_reset restarts it.
        if (++s_unstick_pulses >= CARD_UNSTICK_MAX_PULSES) s_unstick_pending = false;
    } else {
        s_unstick_pending = false;
    }
}

void sio_owx_card_unstick_pump(void) { unstick_pulse_step(); }

int sio_card_should_hold_imask_bit7(void) {
    // Whenever one of these conditions fails, the countdown returns to -1 and the next hold gets
    // its full length.
    if (!env_switch_on(EnvSwitchId::PSX_OWX_CARD_UNSTICK) || !(s_handoff_armed || s_unstick_pending) || !owx_guest_ready()) {
        s_imask_hold_countdown = -1;
        return 0;
    }
    if (s_imask_hold_countdown < 0) {
        // The first call stores 31 and holds, and the next 31 calls count down to 0 and hold too,
        // which makes 32. After that the answer is 0 until the conditions have failed once.
        s_imask_hold_countdown = CARD_IMASK_HOLD_CALLS - 1;
    } else if (s_imask_hold_countdown == 0) {
        return 0;
    } else {
        s_imask_hold_countdown--;
    }
    sio_card_handoff_note(SIO_HANDOFF_IMASK_HELD, owx_word_a_low());
    return 1;
}

void sio_card_handoff_on_imask(uint32_t previous_mask, uint32_t new_mask) {
    if (!s_handoff_armed) return;
    if ((previous_mask & 0x80u) && !(new_mask & 0x80u)) {
        // Noted before the pulse, so the log keeps the guest's masking first; the pulse may set
        // bit 7 in I_MASK again at once.
        sio_card_handoff_note(SIO_HANDOFF_IRQ7_MASKED, 0);
        unstick_pulse_step();
    } else if (!(previous_mask & 0x80u) && (new_mask & 0x80u)) {
        sio_card_handoff_note(SIO_HANDOFF_IRQ7_UNMASKED, 0);
    }
}

/* ---------------------------------------------------------------------------------------------
 * Snapshot fields (the section itself is in sio_snapshot.cpp): the live state machine and the
 * two slot records. Transaction tracking, hand-off and unstick state are not in the section.
 * ------------------------------------------------------------------------------------------- */

static void card_to_snap(const CardMachine& m, SioCardSnap* s) {
    s->state = uint32_t(m.state);
    s->cmd = m.cmd;
    s->sector = m.sector;
    s->msb = m.msb;
    s->lsb = m.lsb;
    std::memcpy(s->data, m.data, sizeof s->data);
    s->idx = uint32_t(m.idx);
    s->checksum = m.checksum;
    s->flag = m.flag;
}

static void card_from_snap(const SioCardSnap& s, CardMachine& m) {
    // The slot is not part of these fields and m.slot keeps its old value, so the caller has to
    // set it.
    m.state = int32_t(s.state);
    m.cmd = s.cmd;
    m.sector = s.sector;
    m.msb = s.msb;
    m.lsb = s.lsb;
    std::memcpy(m.data, s.data, sizeof m.data);
    m.idx = int32_t(s.idx);
    m.checksum = s.checksum;
    m.flag = s.flag;
}

// Both copy helpers size their memcpy by the destination, so unequal arrays would be read past
// their end.
static_assert(sizeof(SioCardSnap::data) == MEMCARD_SECTOR_SIZE, "a card record holds one sector");

void sio_card_snap_get(SioSnap* s) {
    card_to_snap(s_live, &s->mc);
    s->mc_slot = uint32_t(s_live.slot);
    for (int i = 0; i < int(MEMCARD_SLOTS); i++) card_to_snap(s_records[i], &s->records[i]);
}

void sio_card_snap_set(const SioSnap& s) {
    card_from_snap(s.mc, s_live);
    s_live.slot = int32_t(s.mc_slot);
    // A record only ever holds a transaction of its own slot (the section does not store it).
    for (int i = 0; i < int(MEMCARD_SLOTS); i++) {
        card_from_snap(s.records[i], s_records[i]);
        s_records[i].slot = i;
    }
}

int sio_card_data_index(void) { return s_live.idx; }
uint8_t sio_card_slot(void) { return uint8_t(s_live.slot); }

// An index outside the slots reads as idle instead of indexing past the records.
int sio_card_record_state(int slot) { return slot >= 0 && slot < int(MEMCARD_SLOTS) ? s_records[slot].state : 0; }
uint32_t sio_card_abort_count(void) { return s_card_aborts; }

/* ---------------------------------------------------------------------------------------------
 * Diagnostics getters.
 * ------------------------------------------------------------------------------------------- */

uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* index, int* open) {
    // Null until the first transaction has closed, because the ring is allocated then.
    if (ring) *ring = s_txn_buf;
    if (index) *index = s_txn_idx;
    if (open) *open = s_txn_open ? 1 : 0;
    return s_txn_seq;
}

// Points at the record still being filled, so its contents change with every further byte.
const SioCardTxn* sio_get_card_txn_live(void) { return s_txn_open ? &s_txn_cur : nullptr; }

const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* index, uint64_t* count) {
    if (index) *index = s_handoff_idx;
    if (count) *count = s_handoff_count;
    return s_card_handoff;
}

uint32_t sio_card_handoff_cap(void) { return SIO_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_handoff_armed ? 1 : 0; }

uint32_t sio_get_mc_probe_count(void) { return s_mc_probe; }
uint32_t sio_get_mc_ack_count(void) { return s_mc_ack; }
uint32_t sio_get_mc_cmd_count(void) { return s_mc_cmd; }
uint32_t sio_get_mc_read_count(void) { return s_mc_read; }
uint32_t sio_get_mc_read_done(void) { return s_mc_read_done; }
uint32_t sio_get_mc_last_caller(void) { return s_mc_last_caller; }
uint32_t sio_get_mc_abort_count(void) { return s_card_aborts; }
uint32_t sio_get_mc_abort_state(void) { return s_mc_abort_state; }
uint32_t sio_get_mc_abort_ctrl(void) { return s_mc_abort_ctrl; }

void sio_card_diag_reset(void) {
    // The ring is cleared in place and not freed, so pointers handed out earlier stay valid. The
    // card machines, the open-transaction flag and the armed hand-off are left alone.
    if (s_txn_buf) std::memset(s_txn_buf, 0, SIO_TXN_RING_CAP * sizeof(SioCardTxn));
    s_txn_idx = s_txn_seq = 0;
    s_txn_cur = SioCardTxn{};
    std::memset(s_card_handoff, 0, sizeof s_card_handoff);
    s_handoff_idx = 0;
    s_handoff_count = 0;
    s_mc_probe = s_mc_ack = s_mc_cmd = s_mc_read = s_mc_read_done = s_mc_last_caller = 0;
    s_card_aborts = s_mc_abort_state = s_mc_abort_ctrl = 0;
    s_max_state_seen = 0;
    sio_port_diag_reset();
}
