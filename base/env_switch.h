// Environment switches: one registry of every switch the runtime reads, and their latches.
//
// Each switch is one row of PSX_ENV_SWITCHES below: its name, its style and when it is read.
// Every reader asks the registry by id, so a switch read in two places is still read and latched
// once. Most switches are latched: the environment is read at the first use and the answer kept
// for the rest of the process. A few are read again at every use (a session pass, a colour-LUT
// rebuild); their rows say so.
//
// Styles (the rule that turns a value into "on"):
//   SetNotZero    set, non-empty and not starting with '0' (the general rule)
//   OnUnlessZero  on unless the value starts with '0' (unset or empty is on)
//   OnIfOne       on only when the value starts with '1'
//   Number        a decimal number; unset or empty gives the reader's fallback
//   Text          read as text by its reader (hexadecimal lists, names, ranges)
// The words people write for a switch that is on ("yes", "on", "true", in any letter case) read
// as on under SetNotZero and OnUnlessZero already; a Number reads them as 1. OnIfOne keeps its
// rule: only a value starting with '1'.
// Whatever the style, env_text() gives the raw value and tells "unset" (null) from "empty".
//
// Tests: env_switch_relatch_for_test() forgets every latch, so the next read sees the current
// environment. It is the one way to try several values of a switch inside one test process
// (tests/support/scoped_env.h wraps it); the product never calls it. A module that keeps its own
// copy of a decision made from a switch (the i-cache, the load delay, the HLE scheduler) registers
// that copy with an EnvSwitchCopy, and the test entry sets it back to "undecided" as well. A
// variable that settings also write (idle skip) is not such a copy: its tests set it themselves.
#pragma once

#include <cstdint>
#include <string>

// X(name, style, when)
#define PSX_ENV_SWITCHES(X)                                      \
    /* machine core */                                           \
    X(PSX_LOAD_DELAY, OnUnlessZero, Latched)                     \
    X(PSX_MMIO_WAIT, OnUnlessZero, Latched)                      \
    X(PSX_POLL_PROOF, Number, Latched)                           \
    X(PSX_ICACHE, OnUnlessZero, Latched)                         \
    X(PSX_KERNEL_BLESS, OnUnlessZero, Latched)                   \
    X(PSX_FORCE_INTERP, SetNotZero, Latched)                     \
    X(PSX_SHELLWIN_INTERP, SetNotZero, Latched)                  \
    X(PSX_RECURSION_LIMIT, Number, Latched)                      \
    X(PSX_DIRTY_ENTRY_POLL, OnUnlessZero, Latched)               \
    X(PSX_FAIL_FAST_UNKNOWN_DISPATCH, OnUnlessZero, Latched)     \
    X(PSX_IDLE_SKIP, OnIfOne, Latched)                           \
    X(PSX_EVENT_STEP_CONSERVATIVE, OnIfOne, Latched)             \
    X(PSX_KIRN_CARD_EVCB_PROTECT, OnIfOne, Latched)              \
    X(PSX_EXC_CLEAR_RESUME_LATCH, Number, Latched)               \
    X(PSX_DEFER_SWITCH, OnUnlessZero, Latched)                   \
    X(PSX_SAME_THREAD_RESTORE, Number, Latched)                  \
    X(PSX_PRECISE_SLICE, OnIfOne, Latched)                       \
    X(PSX_PRECISE_MARGIN, Number, Latched)                       \
    X(PSX_PRECISE_ALWAYS, OnIfOne, Latched)                      \
    X(PSX_HLE_SCHEDULER, SetNotZero, Latched)                    \
    X(PSX_FIBER_STACK_KB, Number, Latched)                       \
    X(PSX_ZQ_SIB_FLAP_LAST, SetNotZero, Latched)                 \
    X(PSX_ZQ_OT_OPAQUE_LAST, SetNotZero, Latched)                \
    X(PSX_XPROBE_WATCH, Text, Latched)                           \
    X(PSX_XPROBE_FRAME_TRIP, Number, Latched)                    \
    X(PSX_XPROBE_STK_KB, Number, Latched)                        \
    X(PSX_XPROBE_WARMUP, Number, Latched)                        \
    /* shard cache */                                            \
    X(PSX_RUNTIME_PERF_DIAG, SetNotZero, Latched)                \
    X(PSX_RUNTIME_PERF_DIAG_MS, Text, Latched)                   \
    X(PSX_BENCH_WINDOW, Text, Latched)                           \
    X(PSX_OVERLAY_CACHE_INVENTORY, SetNotZero, Latched)          \
    X(PSX_NATIVE_BLOCK, Text, Latched)                           \
    X(PSX_OVERLAY_NATIVE_OFF, SetNotZero, Latched)               \
    X(PSX_OVERLAY_IRQ_SUPPRESS, SetNotZero, Latched)             \
    X(PSX_OVERLAY_IRQ_RATELIMIT, Text, Latched)                  \
    X(PSX_OVERLAY_IRQ_BUDGET, Text, Latched)                     \
    X(PSX_OVERLAY_IRQ_NO_CDROM, SetNotZero, Latched)             \
    X(PSX_OVERLAY_IRQ_DEFER_CDROM, SetNotZero, Latched)          \
    X(PSX_OVERLAY_IRQ_POST_PUMP, SetNotZero, Latched)            \
    X(PSX_OVERLAY_UNIT_DEFER, Text, Latched)                     \
    X(PSX_OVERLAY_BACKEND, Text, Latched)                        \
    X(PSX_OVERLAY_FP_LOG, SetNotZero, Latched)                   \
    X(PSX_OVERLAY_DIFF, SetNotZero, Latched)                     \
    X(PSX_OVERLAY_DIFF_ADDR, Text, Latched)                      \
    /* paths and commands, read whole (a latch would cut them) */ \
    X(PSX_OVERLAY_CAPTURES, Text, EveryRead)                     \
    X(PSX_OVERLAY_CAPTURE_ROOT, Text, EveryRead)                 \
    X(PSX_OVERLAY_AUTOCOMPILE_CMD, Text, EveryRead)              \
    X(PSX_OVERLAY_AUTOCOMPILE_CWD, Text, EveryRead)              \
    X(PSX_OVERLAY_AUTOCOMPILE_OFF, SetNotZero, EveryRead)        \
    /* GPU */                                                    \
    X(PSX_POLLHACK_VBLANK, OnIfOne, Latched)                     \
    X(PSX_NET_VRAM_DIRTY_VERIFY, SetNotZero, Latched)            \
    X(PSX_WS_FORCE_2D, OnIfOne, Latched)                         \
    X(PSX_SCREEN, Text, EveryRead)                               \
    /* CD-ROM */                                                 \
    X(PSX_CD_DMA_TRACE, SetNotZero, Latched)                     \
    /* sound */                                                  \
    X(PSX_AUDIO_SHADOW, Text, Latched)                           \
    X(KROVANETH_AUDIO_LEGACY, SetNotZero, Latched)               \
    /* serial ports */                                           \
    X(PSX_SIO_PAD_SYNC_RX, OnIfOne, Latched)                     \
    X(PSX_OWX_CARD_UNSTICK, OnUnlessZero, Latched)               \
    /* host input */                                             \
    X(PSX_DEV_INPUT, Text, Latched)                              \
    X(PSX_RUMBLE_TRACE, SetNotZero, Latched)                     \
    X(PSX_FPS_TELEMETRY, SetNotZero, Latched)                    \
    /* start-up and sessions */                                  \
    X(PSX_HEADLESS, SetNotZero, Latched)                         \
    X(PSX_LOW_LATENCY_INPUT, Number, Latched)                    \
    X(PSX_VSYNC, Number, Latched)                                \
    X(PSX_SMOOTH_60FPS, Number, Latched)                         \
    X(PSX_FRAME_INTERPOLATION, Number, Latched)                  \
    X(PSX_FRAME_INTERPOLATION_FPS, Number, Latched)              \
    X(PSX_FAST_FORWARD_SPEED, Text, Latched)                     \
    X(PSX_FRAME_BLEND, OnIfOne, Latched)                         \
    X(PSX_GEOMETRY_CORRECTION, SetNotZero, EveryRead)            \
    X(PSX_PERSPECTIVE_TEXTURING, SetNotZero, EveryRead)          \
    X(PSX_PGXP_CPU_MODE, SetNotZero, EveryRead)                  \
    X(PSX_BIOS_HLE, SetNotZero, EveryRead)                       \
    X(PSX_BIOS_HLE_KEEP_INTRO, SetNotZero, EveryRead)            \
    X(PSX_LOAD_SLOT, Text, EveryRead)                            \
    X(PSX_EXIT_HALT, SetNotZero, EveryRead)                      \
    X(PSX_POST_LOAD_PROBE, OnIfOne, EveryRead)                   \
    X(PSX_GL_INTERP_DIAG, SetNotZero, EveryRead)                 \
    X(PSX_GL_PRESENT_PROBE, OnIfOne, Latched)                    \
    /* savestates, rewind and rollback */                        \
    X(PSX_RB_SPU_DIG_REGS_ONLY, Text, Latched)                   \
    X(PSX_REWIND, OnUnlessZero, Latched)                         \
    X(PSX_REWIND_INTERVAL, Number, Latched)                      \
    X(PSX_REWIND_FMV_INTERVAL, Number, Latched)                  \
    X(PSX_REWIND_DEPTH, Number, Latched)                         \
    X(PSX_SAVESTATE_DIGEST_LOG, SetNotZero, Latched)             \
    /* admit scheduler (RBE_ first, PSX_ fallback) */          \
    X(RBE_RB_ZERO_DELAY, Text, Latched)                          \
    X(PSX_RB_ZERO_DELAY, Text, Latched)                          \
    X(RBE_RB_TIMESYNC, Text, Latched)                            \
    X(PSX_RB_TIMESYNC, Text, Latched)                            \
    X(RBE_RB_AUTO_DELAY, Text, Latched)                          \
    X(PSX_RB_AUTO_DELAY, Text, Latched)                          \
    X(RBE_RB_ADAPT_DELAY, Text, Latched)                         \
    X(PSX_RB_ADAPT_DELAY, Text, Latched)                         \
    X(RBE_RB_INVENT_GRACE_MS, Text, Latched)                     \
    X(PSX_RB_INVENT_GRACE_MS, Text, Latched)                     \
    X(RBE_RB_GAP1_INVENT, Text, Latched)                         \
    X(PSX_RB_GAP1_INVENT, Text, Latched)                         \
    X(RBE_RB_GAP1_GRACE_MS, Text, Latched)                       \
    X(PSX_RB_GAP1_GRACE_MS, Text, Latched)                       \
    X(RBE_CROSS_OS_PACING_DIAG, Text, Latched)                   \
    X(PSX_NETPLAY_CROSS_OS_PACING_DIAG, Text, Latched)           \
    /* launcher (the automation script is read whole: a latch would cut it) */ \
    X(PSX_LAUNCHER_BOOT_TIMING, SetNotZero, Latched)             \
    X(ZOR_BOOT_TIMING, SetNotZero, Latched)                      \
    X(ZOR_SCRIPT, Text, EveryRead)                               \
    X(PSX_NO_LAUNCHER, Text, EveryRead)                          \
    X(ZOR_SMOKE_FRAMES, Number, Latched)                         \
    X(ZOR_NAV_ALWAYS, OnIfOne, Latched)                          \
    X(ZOR_FORCE_SCALE, Text, Latched)                            \
    /* mods */                                                   \
    X(KROVANETH_XDELTA3, Text, EveryRead)                        \
    /* game-text translation */                                  \
    X(PSX_LANG, Text, EveryRead)                                 \
    X(PSX_XLATE_CAPTURE, Text, EveryRead)                        \
    X(PSX_XLATE_LE, OnIfOne, Latched)                            \
    X(PSX_XLATE_ALLOW_NUL, OnIfOne, Latched)                     \
    /* diagnostics */                                            \
    X(PSX_FNTRACE_ALL, SetNotZero, Latched)                      \
    X(PSX_PARITY_TRACE, SetNotZero, Latched)                     \
    X(PSX_PARITY_TCB, Text, Latched)                             \
    X(PSX_PARITY_TRIGGER, Text, Latched)                         \
    X(PSX_PARITY_WATCH, Text, Latched)                           \
    X(PSX_DEVTRACE, SetNotZero, Latched)                         \
    X(PSX_DEBUG_FMV_QUIET, OnUnlessZero, Latched)                \
    X(PSX_NET_SNAP_INTERVAL, Text, Latched)                      \
    X(PSX_NET_SNAP_DENSE, Text, Latched)                         \
    X(PSX_NET_FMV_MEDIA_KF, OnUnlessZero, Latched)               \
    X(PSX_NET_FMV_SNAP_INTERVAL, Text, Latched)                  \
    /* rollback ownership chain, read at every use */            \
    X(PSX_RB_CHAIN_MIN_AHEAD, Number, EveryRead)                 \
    X(PSX_RB_CHAIN_MAX_HOPS, Number, EveryRead)                  \
    X(PSX_RB_CHAIN_MAX_TICKS, Number, EveryRead)                 \
    X(PSX_RB_CHAIN_SUPPRESS_TICKS, Number, EveryRead)            \
    X(PSX_RB_CHAIN_SUPPRESS_MS, Number, EveryRead)               \
    X(PSX_DISPLAY_RING, OnUnlessZero, Latched)                   \
    X(PSX_RECORD_FRAME, Text, Latched)                           \
    X(PSX_READ_WATCH, Text, Latched)                             \
    X(PSX_PC_PROBE, Text, EveryRead) /* a list longer than a latch keeps */ \
    X(PSX_ZQ_INTRO_PROBE, Text, Latched)                         \
    /* netplay front end */                                      \
    X(PSX_NETPLAY, SetNotZero, EveryRead)                        \
    X(PSX_NETPLAY_TIMING, SetNotZero, Latched)                   \
    X(PSX_NET_SLOT, Text, EveryRead)                             \
    X(PSX_NET_SLOTS, Text, EveryRead)                            \
    X(PSX_NET_INPUT_PLAYER, Text, EveryRead)                     \
    X(PSX_NET_DELAY, Text, EveryRead)                            \
    X(PSX_NET_PREDICTION, Text, EveryRead)                       \
    X(PSX_NET_SESSION_ID, Text, EveryRead)                       \
    X(PSX_NET_BIND, Text, EveryRead)                             \
    X(PSX_NET_PEER, Text, EveryRead)                             \
    X(PSX_NET_TRANSPORT, Text, EveryRead)                        \
    X(PSX_NET_FORCE_TURN, Text, EveryRead)                       \
    X(PSX_NET_MODE, Text, EveryRead)                             \
    X(PSX_NET_STUN_HOST, Text, EveryRead)                        \
    X(PSX_NET_STUN_PORT, Text, EveryRead)                        \
    X(PSX_NET_TURN_HOST, Text, EveryRead)                        \
    X(PSX_NET_TURN_USER, Text, EveryRead)                        \
    X(PSX_NET_TURN_PASS, Text, EveryRead)                        \
    X(PSX_NET_TURN_PORT, Text, EveryRead)                        \
    X(PSX_NET_ALLOW_STUN_ONLY, SetNotZero, EveryRead)            \
    X(PSX_NET_STARVATION_ENTER_FRAMES, Text, EveryRead)          \
    X(PSX_NET_STARVATION_EXIT_FRAMES, Text, EveryRead)           \
    X(PSX_NET_STARVATION_EXIT_HR_LEAD, Text, EveryRead)          \
    X(PSX_NET_STARVATION_RECOVERY_BURST, Text, EveryRead)        \
    X(PSX_NET_DELAY_SYNC_DIAG, Text, Latched)                    \
    X(PSX_NET_STARVATION_DIAG, Text, Latched)                    \
    X(PSX_NET_CATCHUP_CAP, Text, EveryRead)                      \
    X(PSX_NET_SCRIPTED_PAD, Number, Latched)                     \
    X(PSX_NET_FAULT_FLIP_RAM, Text, Latched)                     \
    X(PSX_RB_HC_SILENT, OnUnlessZero, Latched)                   \
    X(PSX_RB_SPU_PARTS, OnIfOne, Latched)                        \
    X(PSX_START_BISECT_NO_CATCHUP, Text, Latched)                \
    X(PSX_START_BISECT_NO_REPLAY_PRODUCE, Text, Latched)         \
    X(PSX_START_BISECT_NO_TIPHOLD_CAPTURE, Text, Latched)        \
    X(PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT, Text, Latched)     \
    X(PSX_START_BISECT_SPIN, Text, Latched)                      \
    X(PSX_START_BISECT, Text, Latched)                           \
    X(PSX_START_CONSUMER, Text, Latched)                         \
    X(PSX_NET_DIAG, SetNotZero, Latched)                         \
    X(PSX_NET_DIAG_HZ, Number, Latched)                          \
    X(PSX_RB_CD_BISECT, Text, Latched)                           \
    X(PSX_RB_PAD_TRACE, Text, Latched)                           \
    X(PSX_RB_PAD_LOG, Text, Latched)                             \
    X(PSX_RB_CD_BISECT_ARM, Number, Latched)                     \
    /* rollback self-check */                                    \
    X(PSX_RB_SELFCHECK, SetNotZero, Latched)                     \
    X(PSX_RB_SELFCHECK_INTERVAL, Number, Latched)                \
    X(PSX_RB_SELFCHECK_SPAN, Number, Latched)                    \
    X(PSX_RB_SELFCHECK_FAULT, Number, Latched)                   \
    X(PSX_RB_SELFCHECK_PRIME, Number, Latched)                   \
    X(PSX_RB_SELFCHECK_MASH, Number, Latched)                    \
    X(PSX_RB_SELFCHECK_MASH_RATE, Number, Latched)               \
    X(PSX_RB_SELFCHECK_MASH_SEED, Number, Latched)               \
    /* netplay ICE relay fallback, read at every evaluation */   \
    X(QNET_ICE_NO_RELAY_FALLBACK, SetNotZero, EveryRead)         \
    X(QNET_ICE_RELAY_FALLBACK_MS, Number, EveryRead)             \
    X(QNET_ICE_RELAY_PRIVATE_MS, Number, EveryRead)              \
    X(QNET_ICE_RELAY_DEAD_MS, Number, EveryRead)                 \
    /* tests on a loaded machine */                              \
    X(PSX_TEST_TIME_SCALE, Number, Latched)

enum class EnvSwitchStyle : uint8_t { SetNotZero, OnUnlessZero, OnIfOne, Number, Text };
enum class EnvSwitchRead : uint8_t { Latched, EveryRead };

enum class EnvSwitchId : uint16_t {
#define PSX_ENV_SWITCH_ID(name, style, when) name,
    PSX_ENV_SWITCHES(PSX_ENV_SWITCH_ID)
#undef PSX_ENV_SWITCH_ID
};

enum : uint32_t {
#define PSX_ENV_SWITCH_ONE(name, style, when) +1
    ENV_SWITCH_COUNT = 0 PSX_ENV_SWITCHES(PSX_ENV_SWITCH_ONE),
#undef PSX_ENV_SWITCH_ONE
    ENV_SWITCH_TEXT_CAP = 256,  // a latched value keeps at most this many bytes, terminator included
    ENV_SWITCH_COPY_CAP = 32,   // module copies the test entry can reset
};

struct EnvSwitchRow {
    const char* name;
    EnvSwitchStyle style;
    EnvSwitchRead read;
};

// The switch's row.
const EnvSwitchRow& env_switch_row(EnvSwitchId id);

// On by the row's style (SetNotZero, OnUnlessZero or OnIfOne).
bool env_switch_on(EnvSwitchId id);
// The value as decimal; unset or empty gives the fallback, text that is not a number 0.
int64_t env_number(EnvSwitchId id, int64_t fallback);
// The raw value, null when unset. A latched value is a copy made at the first read.
const char* env_text(EnvSwitchId id);
// Set to a non-empty value.
bool env_switch_set(EnvSwitchId id);

// The rules themselves, on a raw value (null when unset).
bool env_switch_value_is_on(const char* value, EnvSwitchStyle style);
// True for a value a person writes to mean "off": one starting with '0', or off, no or false in
// any letter case.
bool env_value_means_off(const char* value);
// The one line that says how a switch was read when that is the opposite of the common word its
// value is (off, no, false under SetNotZero or OnUnlessZero; on, yes, true under OnIfOne); ""
// when the reading matches. The Parts' rules stay: this only tells.
std::string env_switch_reading_note(const char* name, const char* value, EnvSwitchStyle style);
int64_t env_number_value(const char* value, int64_t fallback);
// A switch whose value must be one of a listed set (whole decimal numbers): true with *out set when
// it is; unset or empty leaves *out and says nothing; any other value leaves *out (the default or
// the user's setting stays) and says so in one line naming the values it may take.
bool env_listed_number(EnvSwitchId id, const int64_t* allowed, size_t count, int64_t* out);

// A time limit of the product's own (a peer's liveness, a stall that ends a match) in
// milliseconds, multiplied by PSX_TEST_TIME_SCALE: tests that run peers on a loaded machine
// stretch every such limit with that one switch. A whole factor 1..100; anything else is 1.
uint32_t env_time_limit_ms(uint32_t ms);

// Registers a module's copy of a switch's decision, made at static initialisation:
//     static int32_t s_latched = -1;
//     static EnvSwitchCopy s_latched_copy{&s_latched, -1};
struct EnvSwitchCopy {
    EnvSwitchCopy(int32_t* copy, int32_t undecided);
};

// Test entry: forgets every latch and sets every registered copy back to undecided; the next read
// of each switch sees the environment again.
void env_switch_relatch_for_test(void);
