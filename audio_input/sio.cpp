// SIO0: the registers, the byte shifter and its one-byte queue, the ACK pulse and interrupt 7,
// and the routing of each completed byte to the pad or the memory card.
//
// State flow. A data write loads the shifter (or the queue when a byte is already shifting).
// The machine core advances the port through sio_advance; when a byte has shifted for 1,088
// cycles it goes to the device that owns the selection, which answers with the received byte
// and possibly an ACK. The ACK arrives 170 cycles later: it sets STAT bit 7 for two STAT reads
// and raises interrupt 7 if CTRL bit 12 was set when the byte was written (or is set now). Each
// advance call handles at most one event; sio_cycles_to_irq tells the core where the next one
// lies, so the core's chunks end exactly on them.
#include "audio_input/sio.h"

#include "audio_input/sio_card_diag.h"
#include "audio_input/sio_devices.h"
#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/event_ring.h"
#include "base/guest_peek.h"
#include "base/irq_lines.h"

enum : uint32_t {
    SIO_BYTE_CYCLES = 1088,
    SIO_ACK_DELAY_CYCLES = 170,
    SIO_ACK_RETRY_CYCLES = 16,
    SIO_SYNC_ACK_CYCLES = 1258,
    SIO_ACK_VISIBLE_READS = 2,
    SIO_DEBUG_POLL_INTERVAL = 1024,
    SIO_EVENT_SOURCE = 28,
    SIO_TRACE_GUEST_BYTE = 0x7514,  // a title's pad driver keeps its state here
};

enum : uint16_t {
    STAT_TX_READY = 0x0001,
    STAT_RX_READY = 0x0002,
    STAT_TX_DONE = 0x0004,
    STAT_ACK = 0x0080,
    STAT_IRQ = 0x0200,
    STAT_IDLE = STAT_TX_READY | STAT_TX_DONE,
};

enum : uint16_t {
    CTRL_TX_ENABLE = 0x0001,
    CTRL_SELECT = 0x0002,
    CTRL_ACKNOWLEDGE = 0x0010,
    CTRL_RESET = 0x0040,
    CTRL_ACK_IRQ = 0x1000,
    CTRL_SLOT = 0x2000,
};

enum SioDevice { DEVICE_NONE = 0, DEVICE_PAD = 1, DEVICE_CARD = 2 };
enum SioBusOwner { OWNER_NONE = 0, OWNER_CARD = 1, OWNER_PAD = 2, OWNER_OTHER = 3 };
enum SioIrqSource { IRQ_FROM_CARD = 1, IRQ_FROM_PAD = 2 };

int32_t g_sio_timing_active;

static uint8_t s_tx_data;
static uint8_t s_rx_data = 0xFF;
static uint16_t s_stat = STAT_IDLE;
static uint16_t s_mode, s_ctrl, s_baud;
static int s_active_device;
static int s_selected_slot;

static bool s_shift_active;
static uint8_t s_shift_byte;
static int32_t s_shift_remaining;
static bool s_shift_ack_irq_en;

static bool s_tx_buffered;
static uint8_t s_tx_buffer;
static bool s_tx_buffer_ack_irq_en;

static bool s_pending_ack;
static int32_t s_ack_remaining;
static bool s_pending_ack_irq_en;
static int32_t s_ack_visible_reads;

static int s_bus_owner;
static int s_bus_byte_index;

// Legacy countdown: only a restored machine state arms it.
static bool s_irq_pending;
static int32_t s_irq_countdown;

// The last completed byte's interrupt, for the ACK path and diagnostics.
static uint8_t s_irq_source;
static uint8_t s_irq_slot;
static uint8_t s_irq_card_state;
static int32_t s_irq_byte_seq;

static uint32_t s_trace_seq;  // bytes the devices handled since boot (the state's irq_byte_seq counts them)
static uint32_t s_access_count;

// Diagnostics that live for the process: transmit and pacing counters and the arm audits.
static uint32_t s_tx_gated, s_last_ctrl_on_tx;
static uint64_t s_advance_called, s_advance_with_work;
static int64_t s_writes_queued, s_writes_dropped_busy, s_queue_moved, s_queue_moved_card, s_ff01_card_data;
static SioArmAudit s_audit[3];  // SIO_AUDIT_NONE, _PAD, _CARD


/* ---------------------------------------------------------------------------------------------
 * Lifecycle.
 * ------------------------------------------------------------------------------------------- */

static void clear_engine(void) {
    s_shift_active = false;
    s_shift_remaining = 0;
    s_tx_buffered = false;
    s_pending_ack = false;
    s_ack_remaining = 0;
    s_pending_ack_irq_en = false;
    s_bus_owner = OWNER_NONE;
    s_bus_byte_index = 0;
    g_sio_timing_active = 0;
}

static void reset_port(void) {
    s_stat = STAT_IDLE;
    s_mode = s_ctrl = s_baud = 0;
    s_active_device = DEVICE_NONE;
    s_irq_pending = false;
    s_irq_countdown = 0;
    s_ack_visible_reads = 0;
    clear_engine();
}

// Everything the snapshot holds starts as a fresh process has it, so a second boot in the same
// process (a rematch) starts from the same section as the other peer's.
void sio_init(void) {
    reset_port();
    s_tx_data = 0;
    s_rx_data = 0xFF;
    s_shift_byte = 0;
    s_shift_ack_irq_en = false;
    s_tx_buffer = 0;
    s_tx_buffer_ack_irq_en = false;
    s_selected_slot = 0;
    s_irq_source = s_irq_slot = s_irq_card_state = 0;
    // The interrupt's byte number is machine state: counting on from an earlier boot would make
    // this machine's section differ from a machine that booted in a fresh process.
    s_irq_byte_seq = 0;
    s_trace_seq = 0;
    sio_pad_reset();
    sio_card_reset();
}

/* ---------------------------------------------------------------------------------------------
 * Device routing: one call per completed byte.
 * ------------------------------------------------------------------------------------------- */

static void answer(SioReply reply) {
    s_rx_data = reply.byte;
    s_stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
    if (reply.ack) s_stat |= STAT_ACK;
}

// A byte nobody answers: the line floats high and nobody pulls ACK.
static void answer_nobody(void) {
    s_stat |= STAT_IDLE;
    s_rx_data = 0xFF;
}

static int selected_connector(void) { return (s_ctrl & CTRL_SLOT) ? 1 : 0; }

static void route_first_byte(uint8_t byte) {
    s_selected_slot = selected_connector();
    if (byte == 0x01) {
        if (sio_card_busy()) sio_card_suspend();
        s_active_device = DEVICE_PAD;
        answer(sio_pad_step(byte, s_selected_slot));
    } else if (byte == 0x81) {
        s_active_device = DEVICE_CARD;
        sio_card_begin(s_selected_slot, true);
        answer(sio_card_step(byte));
    } else if (sio_card_resume(s_selected_slot)) {
        s_active_device = DEVICE_CARD;
        answer(sio_card_step(byte));
    } else {
        answer_nobody();
    }
}

static void route_byte_to_device(uint8_t byte);

// Every byte the devices handle goes to the byte trace with the states around it.
static void route_byte(uint8_t byte) {
    SioTraceEntry e{};
    e.card_state_before = uint8_t(sio_card_state());
    e.device_before = uint8_t(s_active_device);
    const uint32_t aborts = sio_card_abort_count();
    route_byte_to_device(byte);
    e.byte_seq = int32_t(s_trace_seq);
    e.sent = byte;
    e.received = s_rx_data;
    e.card_state_after = uint8_t(sio_card_state());
    e.device_after = uint8_t(s_active_device);
    e.ctrl = s_ctrl;
    e.func = g_debug_current_func_addr;
    e.aborted = sio_card_abort_count() != aborts;
    e.countdown = uint8_t(s_irq_countdown < 0 ? 0 : (s_irq_countdown > 255 ? 255 : s_irq_countdown));
    e.in_exception = psx_get_in_exception() != 0;
    e.guest_7514 = g_guest_peek->read_byte(SIO_TRACE_GUEST_BYTE);
    e.sr = g_guest_peek->sr();
    e.record_state[0] = uint8_t(sio_card_record_state(0));
    e.record_state[1] = uint8_t(sio_card_record_state(1));
    sio_diag_note_byte(e);
    if (byte == 0x01 && e.card_state_before >= 10 && e.card_state_before <= 12) s_ff01_card_data++;
}

static void route_byte_to_device(uint8_t byte) {
    s_trace_seq++;
    s_stat &= ~STAT_ACK;  // only this byte's answer may pull ACK
    if (s_active_device == DEVICE_NONE) {
        route_first_byte(byte);
    } else if (s_active_device == DEVICE_PAD) {
        answer(sio_pad_step(byte, s_selected_slot));
    } else if (sio_card_busy()) {
        answer(sio_card_step(byte));
    } else if (byte == 0x81) {
        sio_card_begin(s_selected_slot, false);
        answer(sio_card_step(byte));
    } else {
        s_active_device = DEVICE_NONE;
        s_selected_slot = selected_connector();
        if (byte == 0x01) {
            s_active_device = DEVICE_PAD;
            answer(sio_pad_step(byte, s_selected_slot));
        } else {
            answer_nobody();
        }
    }
}

/* ---------------------------------------------------------------------------------------------
 * Byte engine.
 * ------------------------------------------------------------------------------------------- */

static bool engine_idle(void) { return !s_shift_active && !s_tx_buffered && !s_pending_ack; }

static void start_shift(uint8_t byte, bool ack_irq_en) {
    s_shift_active = true;
    s_shift_byte = byte;
    s_shift_remaining = SIO_BYTE_CYCLES;
    s_shift_ack_irq_en = ack_irq_en;
    g_sio_timing_active = 1;
}

static void note_irq_description(void) {
    s_irq_source = s_active_device == DEVICE_CARD ? IRQ_FROM_CARD : IRQ_FROM_PAD;
    s_irq_slot = uint8_t(s_selected_slot);
    s_irq_card_state = uint8_t(sio_card_state());
    s_irq_byte_seq = int32_t(s_trace_seq);
}

static void complete_byte(void) {
    route_byte(s_shift_byte);
    s_shift_active = false;
    s_shift_remaining = 0;
    note_irq_description();
    if (s_stat & STAT_ACK) {
        s_pending_ack = true;
        s_ack_remaining = SIO_ACK_DELAY_CYCLES;
        s_pending_ack_irq_en = s_shift_ack_irq_en;
        event_ring_record(EVENT_ENQ, SIO_EVENT_SOURCE);
    }
    if (s_tx_buffered) {
        s_queue_moved++;
        if (s_bus_owner == OWNER_CARD) s_queue_moved_card++;
        start_shift(s_tx_buffer, s_tx_buffer_ack_irq_en);
        s_tx_buffered = false;
        s_bus_byte_index++;
        s_stat = uint16_t((s_stat & ~STAT_ACK) | STAT_RX_READY | STAT_TX_DONE);
    } else {
        s_stat = uint16_t((s_stat & ~STAT_ACK) | STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE);
        if (!s_pending_ack) g_sio_timing_active = 0;
    }
}

// Interrupt 7 from the ACK (source 0) or the legacy countdown (source 1), noted in the ring.
static void raise_and_note(uint8_t source) {
    SioIrqEntry e{};
    e.i_stat_before = g_i_stat;
    psx_irq_raise(IRQ_SIO, source);
    e.i_stat_after = g_i_stat;
    e.byte_seq = s_trace_seq;
    e.card_state = uint32_t(sio_card_state());
    e.device = uint32_t(s_active_device);
    e.ctrl = s_ctrl;
    e.func = g_debug_current_func_addr;
    e.guest_7514 = g_guest_peek->read_byte(SIO_TRACE_GUEST_BYTE);
    e.source = source;
    e.slot = s_irq_slot;
    sio_diag_note_irq(e);
}

static void raise_sio_irq(void) {
    s_stat |= STAT_IRQ;
    s_pending_ack_irq_en = false;
    raise_and_note(0);
    event_ring_record(EVENT_DEQ, SIO_EVENT_SOURCE);
}

static void deliver_ack(void) {
    s_pending_ack = false;
    s_stat |= STAT_ACK;
    s_ack_visible_reads = SIO_ACK_VISIBLE_READS;
    const bool irq_wanted = s_pending_ack_irq_en || (s_ctrl & CTRL_ACK_IRQ);
    if (s_irq_source == IRQ_FROM_CARD || s_active_device == DEVICE_CARD) {
        g_i_stat &= ~0x200u;
        if (irq_wanted && (g_i_stat & (1u << IRQ_SIO))) {
            // The guest has not taken the previous interrupt 7: a card driver would miss this
            // edge, so the ACK waits for it.
            s_pending_ack = true;
            s_ack_remaining = SIO_ACK_RETRY_CYCLES;
            s_pending_ack_irq_en = true;
            g_sio_timing_active = 1;
            sio_card_handoff_note(SIO_HANDOFF_ACK_DEFERRED, s_rx_data);
            return;
        }
        if (irq_wanted) {
            raise_sio_irq();
            sio_card_handoff_note(SIO_HANDOFF_ACK_IRQ, s_rx_data);
            sio_card_extend_deferral();
        }
    } else if (irq_wanted) {
        raise_sio_irq();
    }
    if (engine_idle()) g_sio_timing_active = 0;
}

// One event at most per call; cycles beyond it are not carried over.
static void walk_engine(int64_t n) {
    if (!s_shift_active) {
        if (!s_pending_ack) return;
        if (s_ack_remaining <= 0) {
            deliver_ack();
        } else if (n < s_ack_remaining) {
            s_ack_remaining -= int32_t(n > 0 ? n : 0);
        } else {
            s_ack_remaining = 0;
            deliver_ack();
        }
        return;
    }
    if (n <= 0) {
        if (s_shift_remaining <= 0)
            complete_byte();
        else if (s_pending_ack && s_ack_remaining <= 0)
            deliver_ack();
        return;
    }
    if (!s_pending_ack) {
        if (n < s_shift_remaining) {
            s_shift_remaining -= int32_t(n);
        } else {
            s_shift_remaining = 0;
            complete_byte();
        }
        return;
    }
    if (s_ack_remaining <= 0) {
        deliver_ack();
        return;
    }
    const int32_t first = s_ack_remaining < s_shift_remaining ? s_ack_remaining : s_shift_remaining;
    if (n < first) {
        s_shift_remaining -= int32_t(n);
        s_ack_remaining -= int32_t(n);
        return;
    }
    if (s_ack_remaining < s_shift_remaining) {
        s_shift_remaining -= s_ack_remaining;
        s_ack_remaining = 0;
        deliver_ack();
    } else {
        // The shift completes first or together with the old ACK, which then is due next call
        // unless the new byte's ACK replaces it.
        s_ack_remaining -= s_shift_remaining;
        s_shift_remaining = 0;
        complete_byte();
    }
}

static void legacy_countdown_step(void) {
    if (!s_irq_pending || s_irq_countdown <= 0) return;
    if (--s_irq_countdown > 0) return;
    s_stat |= STAT_IRQ | STAT_ACK | STAT_IDLE;
    s_irq_pending = false;
    s_ack_visible_reads = SIO_ACK_VISIBLE_READS;
    raise_and_note(1);
}

void sio_advance(uint32_t cycles) {
    if (cycles != 0) {
        s_advance_called++;
        if (g_sio_timing_active) s_advance_with_work++;
    }
    if (g_sio_timing_active) walk_engine(int64_t(cycles));
}

int sio_advance_work_waiting(void) {
    if (!g_sio_timing_active) return 0;
    if (s_pending_ack && s_ack_remaining <= 0) return 1;
    return s_shift_active && s_shift_remaining <= 0;
}

void sio_tick(int cycles) {
    if (cycles > 0) walk_engine(cycles);
    legacy_countdown_step();
    sio_owx_card_unstick_pump();
}

void sio_tick_quantum(void) { sio_tick(64); }

uint32_t sio_cycles_to_irq(uint32_t irq_mask) {
    if (!(irq_mask & (1u << IRQ_SIO))) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    auto take = [&best](int32_t v) {
        if (v > 0 && uint32_t(v) < best) best = uint32_t(v);
    };
    if (s_irq_pending) take(s_irq_countdown);
    if (g_sio_timing_active && s_pending_ack) take(s_ack_remaining);
    if (g_sio_timing_active && s_shift_active) take(s_shift_remaining);
    return best;
}

uint32_t sio_get_seq(void) { return s_trace_seq; }

void sio_netplay_canonicalize_session_pads(int players) {
    if (s_active_device == DEVICE_PAD) s_active_device = DEVICE_NONE;
    sio_pad_canonicalize(players);
}

/* ---------------------------------------------------------------------------------------------
 * Registers.
 * ------------------------------------------------------------------------------------------- */

static void count_access(void) {
    if (++s_access_count % SIO_DEBUG_POLL_INTERVAL == 0) g_diag_hooks->debug_server_poll(nullptr, 0, 0);
}

// Pads that must answer within the write (PSX_SIO_PAD_SYNC_RX): the byte is exchanged at once.
static bool transmit_synchronously(uint8_t byte) {
    if (s_active_device == DEVICE_CARD) return false;
    if (!(s_active_device == DEVICE_PAD || s_bus_owner == OWNER_PAD || byte == 0x01)) return false;
    if (!env_switch_on(EnvSwitchId::PSX_SIO_PAD_SYNC_RX)) return false;
    const int byte_index = s_bus_byte_index + 1;
    clear_engine();
    s_bus_owner = OWNER_PAD;
    s_bus_byte_index = byte_index;
    const uint16_t stat_before = s_stat;
    route_byte(byte);
    // The byte completed here: the section's byte number follows it, so that a load, which counts
    // on from that number, numbers the next bytes as a machine that was never saved does.
    s_irq_byte_seq = int32_t(s_trace_seq);
    const bool armed = (s_stat & STAT_ACK) && (s_ctrl & CTRL_ACK_IRQ);
    sio_card_arm_audit_record(SIO_AUDIT_PAD, s_ctrl, stat_before, s_stat, armed, s_irq_countdown);
    if (armed) {
        s_stat &= 0xFF7A;
        s_pending_ack = true;
        s_ack_remaining = SIO_SYNC_ACK_CYCLES;
        s_pending_ack_irq_en = true;
        g_sio_timing_active = 1;
        s_irq_source = IRQ_FROM_PAD;
    } else {
        s_stat |= STAT_IDLE;
    }
    return true;
}

static uint32_t s_tx_writes;  // data-register writes

uint32_t sio_get_tx_writes(void) { return s_tx_writes; }

static void write_data(uint8_t byte) {
    s_tx_writes++;
    s_tx_data = byte;
    s_last_ctrl_on_tx = s_ctrl;
    if (byte == 0x81 && (s_ctrl & CTRL_SELECT)) sio_card_arm_handoff();
    if (byte == 0x81 || byte == 'R' || byte == 'S' || byte == 'W') sio_card_handoff_note(SIO_HANDOFF_CARD_BYTE, byte);
    if (!(s_ctrl & CTRL_TX_ENABLE)) {  // the byte is lost
        s_tx_gated++;
        return;
    }
    if (transmit_synchronously(byte)) return;
    if (s_bus_byte_index == 0) s_bus_owner = byte == 0x81 ? OWNER_CARD : byte == 0x01 ? OWNER_PAD : OWNER_OTHER;
    s_bus_byte_index++;
    const bool ack_irq_en = (s_ctrl & CTRL_ACK_IRQ) != 0;
    if (!s_shift_active) {
        s_stat &= ~(STAT_TX_READY | STAT_TX_DONE);
        start_shift(byte, ack_irq_en);
    } else if (!s_tx_buffered) {
        s_stat &= ~STAT_TX_DONE;
        s_tx_buffered = true;
        s_tx_buffer = byte;
        s_tx_buffer_ack_irq_en = ack_irq_en;
        s_writes_queued++;
    } else {
        s_writes_dropped_busy++;  // shifter and queue are full, the byte is lost
    }
}

static void deselect(void) {
    bool keep_ack = false;
    int32_t kept_remaining = 0;
    if (s_active_device == DEVICE_CARD) {
        if (s_shift_active && s_shift_remaining <= 0) complete_byte();
        if (s_pending_ack) {
            const int32_t remaining = s_ack_remaining;
            sio_card_handoff_note(SIO_HANDOFF_ACK_EARLY_DESELECT, s_rx_data);
            deliver_ack();
            if (s_pending_ack) {
                keep_ack = true;
                kept_remaining = remaining;
            }
        }
    }
    sio_card_on_deselect(s_active_device == DEVICE_CARD);
    sio_pad_end_exchange();
    s_active_device = DEVICE_NONE;
    clear_engine();
    if (keep_ack) {
        // An interrupt the guest has not taken yet must still follow the card's last ACK.
        s_pending_ack = true;
        s_ack_remaining = kept_remaining > 0 ? kept_remaining : int32_t(SIO_ACK_RETRY_CYCLES);
        s_pending_ack_irq_en = true;
        s_irq_source = IRQ_FROM_CARD;
        g_sio_timing_active = 1;
    }
    s_stat |= STAT_IDLE;
    sio_owx_card_unstick_pump();
}

static void write_ctrl(uint16_t v) {
    const uint16_t c = s_ctrl;
    s_ctrl = v;
    if (v & CTRL_ACKNOWLEDGE) {
        s_stat &= ~(STAT_ACK | STAT_IRQ);
        s_ack_visible_reads = 0;
    }
    if (v & CTRL_RESET) {
        sio_card_on_reset();
        sio_pad_end_exchange();
        reset_port();
        return;
    }
    if ((c & CTRL_TX_ENABLE) && !(v & CTRL_TX_ENABLE) && !engine_idle()) {
        s_shift_active = false;
        s_tx_buffered = false;
        s_pending_ack = false;
        s_stat |= STAT_IDLE;
        g_sio_timing_active = 0;
        if (!(v & CTRL_SELECT)) s_bus_owner = s_bus_byte_index = 0;
    }
    if (!(c & CTRL_SELECT) && (v & CTRL_SELECT)) {
        s_bus_owner = OWNER_NONE;
        s_bus_byte_index = 0;
    }
    if ((c & CTRL_SELECT) && !(v & CTRL_SELECT)) deselect();
}

uint32_t sio_read(uint32_t address) {
    count_access();
    legacy_countdown_step();
    sio_owx_card_unstick_pump();
    switch (address) {
    case 0x1F801040:
        s_stat &= ~STAT_RX_READY;
        // A byte of a card read's data phase: watch where the guest stores it.
        if (s_active_device == DEVICE_CARD && sio_card_state() >= 10 && sio_card_state() <= 11)
            card_data_writes_arm(s_rx_data, uint16_t(sio_card_state()), uint8_t(sio_card_data_index()), sio_card_slot());
        return s_rx_data;
    case 0x1F801044: {
        const uint16_t value = s_stat;
        if (s_ack_visible_reads > 0 && --s_ack_visible_reads == 0) s_stat &= ~STAT_ACK;
        return value;
    }
    case 0x1F801048: return s_mode;
    case 0x1F80104A: return s_ctrl;
    case 0x1F80104E: return s_baud;
    default: return 0;
    }
}

void sio_write(uint32_t address, uint32_t value) {
    count_access();
    switch (address) {
    case 0x1F801040: write_data(uint8_t(value)); break;
    case 0x1F801048: s_mode = uint16_t(value); break;
    case 0x1F80104A: write_ctrl(uint16_t(value)); break;
    case 0x1F80104E: s_baud = uint16_t(value); break;
    default: break;
    }
    legacy_countdown_step();
    sio_owx_card_unstick_pump();
}

/* ---------------------------------------------------------------------------------------------
 * Snapshot fields (the section itself is in sio_snapshot.cpp).
 * ------------------------------------------------------------------------------------------- */

void sio_port_snap_get(SioSnap* s) {
    s->tx_data = s_tx_data;
    s->rx_data = s_rx_data;
    s->stat = s_stat;
    s->mode = s_mode;
    s->ctrl = s_ctrl;
    s->baud = s_baud;
    s->selected_slot = uint32_t(s_selected_slot);
    s->active_device = uint32_t(s_active_device);
    s->timing_active = uint32_t(g_sio_timing_active);
    s->shift_active = s_shift_active;
    s->shift_byte = s_shift_byte;
    s->shift_remaining = uint32_t(s_shift_remaining);
    s->tx_buffered = s_tx_buffered;
    s->tx_buffer = s_tx_buffer;
    s->shift_ack_irq_en = s_shift_ack_irq_en;
    s->tx_buffer_ack_irq_en = s_tx_buffer_ack_irq_en;
    s->pending_ack = s_pending_ack;
    s->ack_remaining = uint32_t(s_ack_remaining);
    s->pending_ack_irq_en = s_pending_ack_irq_en;
    s->bus_owner = uint32_t(s_bus_owner);
    s->bus_byte_index = uint32_t(s_bus_byte_index);
    s->irq_pending = s_irq_pending;
    s->irq_countdown = uint32_t(s_irq_countdown);
    s->ack_visible_reads = uint32_t(s_ack_visible_reads);
    s->irq_source = s_irq_source;
    s->irq_slot = s_irq_slot;
    s->irq_delay = 0;  // no interrupt is delayed by a byte count here
    s->irq_mc_state = s_irq_card_state;
    s->irq_byte_seq = uint32_t(s_irq_byte_seq);
}

void sio_port_snap_set(const SioSnap& s) {
    s_tx_data = s.tx_data;
    s_rx_data = s.rx_data;
    s_stat = s.stat;
    s_mode = s.mode;
    s_ctrl = s.ctrl;
    s_baud = s.baud;
    // A slot past the two connectors names no pad; the next byte goes to the connector CTRL selects.
    s_selected_slot = s.selected_slot <= 1 ? int(s.selected_slot) : selected_connector();
    s_active_device = int(s.active_device);
    g_sio_timing_active = int32_t(s.timing_active);
    s_shift_active = s.shift_active != 0;
    s_shift_byte = s.shift_byte;
    s_shift_remaining = int32_t(s.shift_remaining);
    s_tx_buffered = s.tx_buffered != 0;
    s_tx_buffer = s.tx_buffer;
    s_shift_ack_irq_en = s.shift_ack_irq_en != 0;
    s_tx_buffer_ack_irq_en = s.tx_buffer_ack_irq_en != 0;
    s_pending_ack = s.pending_ack != 0;
    s_ack_remaining = int32_t(s.ack_remaining);
    s_pending_ack_irq_en = s.pending_ack_irq_en != 0;
    s_bus_owner = int(s.bus_owner);
    s_bus_byte_index = int(s.bus_byte_index);
    s_irq_pending = s.irq_pending != 0;
    s_irq_countdown = int32_t(s.irq_countdown);
    s_ack_visible_reads = int32_t(s.ack_visible_reads);
    s_irq_source = s.irq_source;
    s_irq_slot = s.irq_slot;
    s_irq_card_state = s.irq_mc_state;
    s_irq_byte_seq = int32_t(s.irq_byte_seq);
    // Bytes handled continue from the interrupt's byte.
    s_trace_seq = s.irq_byte_seq;
}

/* ---------------------------------------------------------------------------------------------
 * Diagnostic peeks (the rings are in sio_diag.cpp).
 * ------------------------------------------------------------------------------------------- */

uint32_t sio_peek_stat(void) { return s_stat; }
uint32_t sio_peek_ctrl(void) { return s_ctrl; }
uint32_t sio_peek_rx_data(void) { return s_rx_data; }

void sio_get_freeze_diag(int* pending, int* countdown, uint32_t* stat, uint32_t* ctrl, int* card_busy) {
    if (pending) *pending = s_irq_pending ? 1 : 0;
    if (countdown) *countdown = s_irq_countdown;
    if (stat) *stat = s_stat;
    if (ctrl) *ctrl = s_ctrl;
    if (card_busy) *card_busy = sio_card_busy() ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Transmit, pacing and arm-audit diagnostics.
 * ------------------------------------------------------------------------------------------- */

uint32_t sio_get_tx_gated(void) { return s_tx_gated; }
uint32_t sio_get_last_ctrl_on_tx(void) { return s_last_ctrl_on_tx; }
uint64_t sio_get_advance_called(void) { return s_advance_called; }
uint64_t sio_get_advance_with_work(void) { return s_advance_with_work; }

void sio_get_pace_state(SioPaceState* out) {
    *out = SioPaceState{{1, 64, s_shift_active, s_shift_remaining, s_tx_buffered, s_pending_ack, s_ack_remaining,
                         s_bus_owner, s_bus_byte_index, s_writes_queued, s_writes_dropped_busy, 0, s_queue_moved,
                         s_queue_moved_card, s_ff01_card_data, 0}};
}

void sio_get_burst_stats(SioBurstStats* out) { *out = SioBurstStats{}; }

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after, int armed,
                               int32_t countdown) {
    SioArmAudit& a = s_audit[device == SIO_AUDIT_CARD ? SIO_AUDIT_CARD : device == SIO_AUDIT_PAD ? SIO_AUDIT_PAD : SIO_AUDIT_NONE];
    a.total++;
    if (armed)
        a.armed++;
    else if (!(stat_after & STAT_ACK))
        a.no_ack++;
    else if (!(ctrl & CTRL_ACK_IRQ))
        a.irq_disabled++;
    a.ctrl = ctrl;
    a.stat_before = stat_before;
    a.stat_after = stat_after;
    a.countdown = countdown;
}

void sio_get_card_arm_audit(uint32_t out[21]) {
    const int order[3] = {SIO_AUDIT_CARD, SIO_AUDIT_PAD, SIO_AUDIT_NONE};
    for (int k = 0; k < 3; k++) {
        const SioArmAudit& a = s_audit[order[k]];
        const uint32_t v[7] = {a.total, a.armed, a.no_ack, a.irq_disabled, a.ctrl, a.stat_before, a.stat_after};
        for (int i = 0; i < 7; i++) out[7 * k + i] = v[i];
    }
}

int32_t sio_get_card_arm_countdown_after(void) { return s_audit[SIO_AUDIT_CARD].countdown; }

void sio_port_diag_reset(void) {
    s_tx_gated = s_last_ctrl_on_tx = 0;
    s_advance_called = s_advance_with_work = 0;
    s_writes_queued = s_writes_dropped_busy = s_queue_moved = s_queue_moved_card = s_ff01_card_data = 0;
    for (SioArmAudit& a : s_audit) a = SioArmAudit{};
}
