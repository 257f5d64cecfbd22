// The phase sampler and its two commands. Each bucket holds one monotonic second; a sample that
// finds its bucket holding an older second clears it first, so a reader adds only buckets whose
// second is the one it asks for.
#include "debug/debug_phase_sampler.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/irq_lines.h"
#include "codecache/overlay_dispatch.h"
#include "core/dirty_ram_dispatch.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"

enum : int {
    PHASE_INTERP = 1,
    PHASE_NATIVE = 2,
    PHASE_STATIC = 3,
    PHASE_GPU = 4,
    PHASE_HOT_REPLY = 4096,
    PHASE_HOT_REPLY_FILL = 4000,
};

// total counts each sample of its second, even one whose phase is none of the four counted here;
// exc overlaps the phases, so the other counts need not add up to total.
struct PhaseBucket {
    uint64_t second;
    uint32_t total, interp, native, stat, gpu, exc;
};

// An addr of 0 marks a free slot, which is why phase_sampler_take never records function address
// 0.
struct PhaseHotSlot {
    uint32_t addr;
    uint64_t count;
};

struct PhaseHotTable {
    PhaseHotSlot slots[PHASE_HOT_SLOTS];
    uint64_t samples;  // samples of the table's phase
    uint64_t drops;    // addresses that found no slot
};

static PhaseBucket s_phase_buckets[PHASE_BUCKETS];
static uint64_t s_phase_samples_all;
static uint64_t s_phase_interp_all;
static PhaseHotTable s_phase_hot_native;
static PhaseHotTable s_phase_hot_static;

static std::atomic<int> s_sampler_running;
static pthread_t s_sampler_thread;
// Tells start and stop whether there is a thread to join. It is a plain bool, so calls to the two
// must not overlap; the thread itself watches the atomic flag.
static bool s_sampler_live;

static uint64_t monotonic_seconds(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec);
}

// Linear probing over at most PHASE_HOT_PROBES slots. The mask needs a power-of-two table, and the
// start depends only on address bits 2 to 13: 0x80010000 and 0x80014000 begin at the same slot, so
// the later one settles further on. No slot is ever freed singly, so reaching a free one proves
// the address absent.
static void hot_record(PhaseHotTable* table, uint32_t addr) {
    uint32_t h = (addr >> 2) * 0x9E3779B1u;
    for (uint32_t i = 0; i < PHASE_HOT_PROBES; i++) {
        PhaseHotSlot& slot = table->slots[(h + i) & (PHASE_HOT_SLOTS - 1)];
        if (slot.addr == addr) {
            slot.count++;
            return;
        }
        if (slot.addr == 0) {
            slot.addr = addr;
            slot.count = 1;
            return;
        }
    }
    table->drops++;
}

void phase_sampler_take(uint64_t now_s) {
    PhaseBucket& b = s_phase_buckets[now_s % PHASE_BUCKETS];
    // Second 130 lands in bucket 2 and wipes what second 66 left there; the tag and all counts are
    // replaced together, so old samples never count towards the new second.
    if (b.second != now_s) b = PhaseBucket{now_s, 0, 0, 0, 0, 0, 0};
    b.total++;
    s_phase_samples_all++;
    switch (psx_exec_phase()) {
    case PHASE_INTERP:
        b.interp++;
        s_phase_interp_all++;
        break;
    case PHASE_NATIVE: {
        b.native++;
        s_phase_hot_native.samples++;
        uint32_t fn = overlay_loader_native_inprogress();
        // A sample without a known function still counts in samples, as does one that hot_record
        // drops, so the listed shares can add up to less than 1.
        if (fn != 0) hot_record(&s_phase_hot_native, fn);
        break;
    }
    case PHASE_STATIC: {
        b.stat++;
        s_phase_hot_static.samples++;
        uint32_t fn = g_psx_last_fn_entry;
        if (fn != 0) hot_record(&s_phase_hot_static, fn);
        break;
    }
    case PHASE_GPU:
        b.gpu++;
        break;
    default:
        break;
    }
    if (psx_get_in_exception()) b.exc++;
}

static void* sampler_main(void*) {
    while (s_sampler_running) {
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
        phase_sampler_take(monotonic_seconds());
    }
    return nullptr;
}

// Call it with no sampler thread running: it takes no lock, and a sample in progress could write
// into half-cleared tables.
void phase_sampler_reset_for_test(void) {
    std::memset(s_phase_buckets, 0, sizeof s_phase_buckets);
    s_phase_samples_all = s_phase_interp_all = 0;
    std::memset(&s_phase_hot_native, 0, sizeof s_phase_hot_native);
    std::memset(&s_phase_hot_static, 0, sizeof s_phase_hot_static);
}

void phase_sampler_start(void) {
    if (s_sampler_live) return;
    // Set before the thread exists, because sampler_main tests it first and would otherwise return
    // at once.
    s_sampler_running = 1;
    s_sampler_live = pthread_create(&s_sampler_thread, nullptr, sampler_main, nullptr) == 0;
    if (!s_sampler_live) s_sampler_running = 0;
}

void phase_sampler_stop(void) {
    if (!s_sampler_live) return;
    s_sampler_running = 0;
    pthread_join(s_sampler_thread, nullptr);
    s_sampler_live = false;
}

static double share(uint64_t part, uint64_t whole) { return whole ? double(part) / double(whole) : 0.0; }

void phase_profile_command(int id, const char* request) {
    int w = json_get_int(request, "window", 10);
    if (w < 1) w = 1;
    if (w > int(PHASE_PROFILE_WINDOW_MAX)) w = PHASE_PROFILE_WINDOW_MAX;
    uint64_t now = monotonic_seconds();
    uint64_t total = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starts at 1 to leave out the current, still partial second. With now = 100 and the largest
    // window, 62, it reads seconds 99 down to 38; seconds 100 and 101 use buckets 36 and 37, so
    // the sampler can move on one second during the sum without overwriting bucket 38.
    for (int k = 1; k <= w; k++) {
        if (now < uint64_t(k)) break;
        uint64_t second = now - uint64_t(k);
        const PhaseBucket& b = s_phase_buckets[second % PHASE_BUCKETS];
        // A bucket with another tag means the sampler took nothing in that second, for example
        // while it was stopped; it adds nothing.
        if (b.second != second) continue;
        total += b.total;
        interp += b.interp;
        native += b.native;
        stat += b.stat;
        gpu += b.gpu;
        exc += b.exc;
    }
    uint64_t known = interp + native + stat + gpu;
    uint64_t other = total > known ? total - known : 0;  // torn reads may overshoot
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
        "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
        "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,"
        "\"exc_samples\":%llu,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, w, (unsigned long long)total, (unsigned long long)interp, share(interp, total),
        (unsigned long long)native, share(native, total), (unsigned long long)stat, share(stat, total),
        (unsigned long long)gpu, share(gpu, total), (unsigned long long)other, share(other, total),
        (unsigned long long)exc, share(exc, total), (unsigned long long)s_phase_samples_all,
        (unsigned long long)s_phase_interp_all);
}

void phase_hot_command(int id, const char* request) {
    int top = json_get_int(request, "top", 20);
    if (top < 1) top = 1;
    if (top > int(PHASE_HOT_TOP_MAX)) top = PHASE_HOT_TOP_MAX;
    char set[16] = "native";
    json_get_str(request, "set", set, sizeof set);
    bool is_static = set[0] == 's';
    const PhaseHotTable& table = is_static ? s_phase_hot_static : s_phase_hot_native;

    // Insertion after every kept entry of greater or equal count keeps equal counts in slot order.
    PhaseHotSlot kept[PHASE_HOT_TOP_MAX];
    int n = 0;
    for (uint32_t i = 0; i < PHASE_HOT_SLOTS; i++) {
        // Copied once, because the sampler may raise the count meanwhile and the comparison and
        // the insertion must see the same value.
        PhaseHotSlot slot = table.slots[i];
        if (slot.addr == 0) continue;
        if (n == top) {
            // With top 2 and counts 9 and 5 kept, a 7 pushes out the 5, while another 5 is
            // skipped.
            if (slot.count <= kept[n - 1].count) continue;
            n--;
        }
        int at = n;
        while (at > 0 && kept[at - 1].count < slot.count) at--;
        std::memmove(&kept[at + 1], &kept[at], size_t(n - at) * sizeof kept[0]);
        kept[at] = slot;
        n++;
    }

    char reply[PHASE_HOT_REPLY];
    uint64_t total = table.samples;
    int pos = std::snprintf(reply, sizeof reply,
                            "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                            id, is_static ? "static" : "native", (unsigned long long)total,
                            (unsigned long long)table.drops);
    // An entry begun at position 3,999 takes at most 68 characters, so it, the closing brackets
    // and the terminator still fit in 4,096 bytes.
    for (int i = 0; i < n && pos < PHASE_HOT_REPLY_FILL; i++) {
        pos += std::snprintf(reply + pos, sizeof reply - size_t(pos),
                             "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", kept[i].addr,
                             (unsigned long long)kept[i].count, share(kept[i].count, total));
    }
    std::snprintf(reply + pos, sizeof reply - size_t(pos), "]}");
    debug_server_send_line(reply);
}
