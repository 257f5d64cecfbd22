// Autocapture: once per host frame, decides whether enough interpreted work piled up to capture
// RAM for the code provider, and drives the one-shot writer thread that commits the capture.
//
// The step is a chain of gates. A finished writer is joined first; its capture goes to the code
// provider, or, when the commit failed, the job waits a few frames and is written again. A
// provider request that was refused waits and is asked again. Only with no job and no request in
// flight is the work sampled (at most every 120 frames or 2 s): more than 127 dispatches or
// 100,000 interpreted instructions since the last sample, no disc load in progress and the
// provider idle start a whole-RAM capture, at most once per 300 frames or 5 s. A request that
// would hand the provider the same capture while it registered no new shard is futile: the
// back-off doubles (up to 128) and stretches those intervals.
//
// The writer state is the hand-over: the writer stores 2 as its last action, the emulation thread
// alone stores 0 and 1 and joins the thread before it reads the job again.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/frame_count.h"
#include "codecache/capture_snapshot.h"
#include "codecache/capture_store.h"
#include "codecache/overlay_autocapture.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_capture.h"
#include "codecache/shard_candidates.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "disc/cdrom.h"

enum : int32_t { WRITER_IDLE = 0, WRITER_BUSY = 1, WRITER_DONE = 2 };
enum : int { WRITER_NICE = 10 };
enum : uint32_t {
    CHECK_FRAMES = 119,              // sample when more than this many frames ...
    CHECK_MS = 1999,                 // ... or milliseconds passed
    DISPATCH_DELTA_MIN = 128,
    INSNS_DELTA_MIN = 100000,
    CAPTURE_INTERVAL_FRAMES = 300,
    CAPTURE_INTERVAL_MS = 5000,
    RETRY_FRAMES_STEP = 6,
    RETRY_FRAMES_MAX = 60,
    BACKOFF_DOUBLING_LIMIT = 64,     // doubles while at most this: 128 at most
};

static bool s_enabled;
static std::atomic<int32_t> s_writer_state{WRITER_IDLE};
static OverlayCaptureSnapshot* s_job;
static pthread_t s_writer_thread;
static bool s_writer_thread_recorded;

static uint64_t s_pending_sig, s_provider_retry_frame;
static uint32_t s_provider_attempts;
static uint64_t s_accepted_sig;
static int64_t s_accepted_count = -1;
static uint32_t s_backoff = 1, s_futile, s_triggers;
static uint64_t s_next_allowed_frame, s_next_allowed_ms;
static uint64_t s_last_check_frame, s_last_check_ms, s_last_sample_ms;
static uint64_t s_last_dispatches, s_dispatch_delta, s_last_insns, s_insns_delta;
static int32_t s_gate = AUTOCAPTURE_GATE_NONE;

static const CodeProvider* s_provider_override;
static uint64_t (*s_clock_override)(void);

static uint64_t now_ms(void) {
    if (s_clock_override) return s_clock_override();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

static const CodeProvider* provider(void) { return s_provider_override ? s_provider_override : code_provider_active(); }
static bool provider_busy(const CodeProvider* p) { return p != nullptr && p->busy != nullptr && p->busy() != 0; }

uint32_t autocapture_retry_frames(uint32_t failures) {
    const uint64_t frames = uint64_t(RETRY_FRAMES_STEP) * failures;
    return frames < RETRY_FRAMES_MAX ? uint32_t(frames) : RETRY_FRAMES_MAX;
}

void overlay_autocapture_set_enabled(int flag) { s_enabled = flag != 0; }

/* ------------------------------------------------------------------ the writer */

static void* autocapture_writer_main(void* arg) {
    // "overlay-capture-write" cut to the 15 bytes a thread name keeps.
    pthread_setname_np(pthread_self(), "overlay-capture");
    setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), WRITER_NICE);
    auto* job = static_cast<OverlayCaptureSnapshot*>(arg);
    job->committed_sig = capture_snapshot_commit(job, "autocap");
    s_writer_state.store(WRITER_DONE, std::memory_order_release);
    return nullptr;
}

// Starts the writer on the job (now current): false when the thread could not start (the state
// is idle again, the job stays current).
static bool writer_start(OverlayCaptureSnapshot* job) {
    job->committed_sig = 0;
    s_job = job;
    s_writer_state.store(WRITER_BUSY, std::memory_order_release);
    s_writer_thread_recorded = pthread_create(&s_writer_thread, nullptr, autocapture_writer_main, job) == 0;
    if (!s_writer_thread_recorded) s_writer_state.store(WRITER_IDLE, std::memory_order_release);
    return s_writer_thread_recorded;
}

static void writer_join(void) {
    if (s_writer_thread_recorded) pthread_join(s_writer_thread, nullptr);
    s_writer_thread_recorded = false;
    s_writer_state.store(WRITER_IDLE, std::memory_order_release);
}

static void job_failed(uint64_t frame) {
    s_job->retry_count++;
    s_job->next_retry_frame = frame + autocapture_retry_frames(s_job->retry_count);
}

/* ------------------------------------------------------------------ the provider request */

static void provider_request(uint64_t frame, uint64_t now) {
    if (s_pending_sig == 0 || frame < s_provider_retry_frame) return;
    const CodeProvider* p = provider();
    if (p == nullptr || provider_busy(p)) return;
    const int64_t count = int64_t(overlay_loader_registered_count());
    if (s_pending_sig == s_accepted_sig && count == s_accepted_count) {
        // The provider already had this capture and made no new shard from it.
        s_futile++;
        if (s_backoff <= BACKOFF_DOUBLING_LIMIT) s_backoff *= 2;
        s_next_allowed_frame = frame + uint64_t(s_backoff) * CAPTURE_INTERVAL_FRAMES;
        s_next_allowed_ms = now + uint64_t(s_backoff) * CAPTURE_INTERVAL_MS;
        s_pending_sig = s_provider_retry_frame = 0;
        s_provider_attempts = 0;
    } else if (p->request != nullptr && p->request() != 0) {
        s_triggers++;
        s_backoff = 1;
        s_accepted_sig = s_pending_sig;
        s_accepted_count = count;
        s_pending_sig = s_provider_retry_frame = 0;
        s_provider_attempts = 0;
    } else {
        s_provider_attempts++;
        s_provider_retry_frame = frame + autocapture_retry_frames(s_provider_attempts);
    }
}

/* ------------------------------------------------------------------ the step */

static void join_finished_writer(uint64_t frame, uint64_t now) {
    writer_join();
    if (s_job == nullptr) return;
    if (s_job->committed_sig == 0) {
        job_failed(frame);
        return;
    }
    s_pending_sig = s_job->committed_sig;
    s_provider_retry_frame = frame;
    s_provider_attempts = 0;
    capture_snapshot_free(s_job);
    s_job = nullptr;
    provider_request(frame, now);
}

// Samples the interpreted work: true when enough piled up for a capture.
static bool sample_work(uint64_t frame, uint64_t now) {
    s_last_check_frame = frame;
    s_last_check_ms = now;
    s_dispatch_delta = g_dirty_window_dispatches - s_last_dispatches;
    s_last_dispatches = g_dirty_window_dispatches;
    s_insns_delta = g_dirty_ram_insns_run - s_last_insns;
    s_last_insns = g_dirty_ram_insns_run;
    s_last_sample_ms = now;
    s_gate = AUTOCAPTURE_GATE_NONE;
    if (s_dispatch_delta < DISPATCH_DELTA_MIN && s_insns_delta < INSNS_DELTA_MIN) return false;
    if (cdrom_load_in_progress() || provider_busy(provider())) return false;
    return frame >= s_next_allowed_frame || now >= s_next_allowed_ms;
}

static void start_capture(uint64_t frame, uint64_t now) {
    s_next_allowed_frame = frame + CAPTURE_INTERVAL_FRAMES;
    s_next_allowed_ms = now + CAPTURE_INTERVAL_MS;
    OverlayCaptureSnapshot* job = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
    if (job == nullptr) return;
    if (!writer_start(job)) {
        capture_snapshot_free(job);
        s_job = nullptr;
        return;
    }
    // The snapshot holds the evidence so far; what runs from now on belongs to the next capture.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

void overlay_autocapture_tick(void) {
    const uint64_t frame = s_frame_count;
    const uint64_t now = now_ms();
    const int32_t state = s_writer_state.load(std::memory_order_acquire);
    if (state == WRITER_DONE) {
        s_gate = AUTOCAPTURE_GATE_WRITE_JOIN;
        join_finished_writer(frame, now);
    } else if (s_job != nullptr) {
        s_gate = AUTOCAPTURE_GATE_WRITE_RETRY;
        if (state == WRITER_IDLE && frame >= s_job->next_retry_frame && !writer_start(s_job)) job_failed(frame);
    } else if (s_pending_sig != 0) {
        s_gate = AUTOCAPTURE_GATE_PROVIDER_PENDING;
        provider_request(frame, now);
    } else if (!s_enabled || !overlay_capture_active()) {
        s_gate = AUTOCAPTURE_GATE_DISABLED;
    } else if (state != WRITER_IDLE) {
        s_gate = AUTOCAPTURE_GATE_WRITE_BUSY;
    } else if (frame - s_last_check_frame > CHECK_FRAMES || now - s_last_check_ms > CHECK_MS) {
        if (sample_work(frame, now)) start_capture(frame, now);
    } else {
        s_gate = AUTOCAPTURE_GATE_INTERVAL;
    }
}

/* ------------------------------------------------------------------ shutdown */

void overlay_autocapture_shutdown(void) {
    if (s_writer_state.load(std::memory_order_acquire) == WRITER_IDLE) return;
    writer_join();
    // A job whose commit failed stays current: overlay_capture_wait_pending hands it to the
    // preserve writer rather than dropping the evidence it holds.
    if (s_job != nullptr && s_job->committed_sig != 0) {
        capture_snapshot_free(s_job);
        s_job = nullptr;
    }
}

void overlay_capture_wait_pending(void) {
    if (s_job != nullptr) {
        writer_join();
        OverlayCaptureSnapshot* job = s_job;
        s_job = nullptr;
        if (job->committed_sig != 0) {
            capture_snapshot_free(job);
        } else if (!(preserve_writer_start() && preserve_snapshot_enqueue_owned(job))) {
            std::fprintf(stderr, "krovaneth: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_free(job);
        }
    }
    preserve_writer_stop();
}

/* ------------------------------------------------------------------ diagnostics */

void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_dispatch_delta) {
    if (enabled) *enabled = s_enabled ? 1 : 0;
    if (triggers) *triggers = s_triggers;
    if (last_dispatch_delta) *last_dispatch_delta = s_dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile_count) {
    if (backoff) *backoff = s_backoff;
    if (futile_count) *futile_count = s_futile;
}

uint64_t overlay_autocapture_ms_since_sample(void) {
    if (s_last_sample_ms == 0) return 0;
    const uint64_t now = now_ms();
    return now > s_last_sample_ms ? now - s_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* active, int32_t* writer_state, int* job_pending, uint32_t* job_retry_count,
                                   int* provider_pending, uint32_t* provider_attempts) {
    if (active) *active = overlay_capture_active();
    if (writer_state) *writer_state = s_writer_state.load(std::memory_order_acquire);
    if (job_pending) *job_pending = s_job != nullptr ? 1 : 0;
    if (job_retry_count) *job_retry_count = s_job != nullptr ? s_job->retry_count : 0;
    if (provider_pending) *provider_pending = s_pending_sig != 0 ? 1 : 0;
    if (provider_attempts) *provider_attempts = s_provider_attempts;
}

const char* overlay_autocapture_gate_name(void) {
    static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_gate >= 0 && s_gate < int32_t(sizeof kNames / sizeof kNames[0]) ? kNames[s_gate] : "none";
}

/* ------------------------------------------------------------------ tests */

void overlay_autocapture_set_provider_for_test(const CodeProvider* p) { s_provider_override = p; }
void overlay_autocapture_set_clock_for_test(uint64_t (*clock)(void)) { s_clock_override = clock; }

void overlay_autocapture_reset_for_test(void) {
    writer_join();
    capture_snapshot_free(s_job);
    s_job = nullptr;
    s_enabled = false;
    s_pending_sig = s_provider_retry_frame = 0;
    s_provider_attempts = 0;
    s_accepted_sig = 0;
    s_accepted_count = -1;
    s_backoff = 1;
    s_futile = s_triggers = 0;
    s_next_allowed_frame = s_next_allowed_ms = 0;
    s_last_check_frame = s_last_check_ms = s_last_sample_ms = 0;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    s_dispatch_delta = s_insns_delta = 0;
    s_gate = AUTOCAPTURE_GATE_NONE;
    s_provider_override = nullptr;
    s_clock_override = nullptr;
}
