// Input-to-present latency ring (see latency_ring.h). Main thread; the debug server reads it from
// its own thread and tolerates a torn entry through the sequence check.
#include "base/latency_ring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Frame seq sits at seq % 4096, so frame 4096 replaces frame 0; the stored seq tells which of them
// is there.
LatencyRingRecord s_ring[LATENCY_RING_ENTRIES];
uint64_t s_head;  // frames begun
char s_backend[16];
int s_present_mode;

uint64_t host_now_ns(void) {
    // A monotonic clock keeps spans unaffected by changes to the wall time.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}
uint64_t (*s_now)(void) = host_now_ns;

// The newest frame begun, or null before the first one and after a reset.
LatencyRingRecord* open_frame(void) {
    if (s_head == 0) return nullptr;
    LatencyRingRecord& r = s_ring[(s_head - 1) % LATENCY_RING_ENTRIES];
    return r.seq == s_head - 1 ? &r : nullptr;
}

// The record of frame seq while it is still in the ring.
const LatencyRingRecord* frame(uint64_t seq) {
    // The first test keeps the subtraction from wrapping. With s_head at 5000, frames 904 to 4999
    // pass.
    if (seq >= s_head || s_head - seq > LATENCY_RING_ENTRIES) return nullptr;
    const LatencyRingRecord& r = s_ring[seq % LATENCY_RING_ENTRIES];
    return r.seq == seq ? &r : nullptr;
}

// Appends formatted text to a fixed buffer, with len held at size - 1 or less so the terminator
// fits. vsnprintf returns the uncut length, hence the clamp; once full, further calls do nothing.
struct Appender {
    char* buf;
    int size, len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= size - 1) return;
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, args);
        va_end(args);
        if (n > 0) len = std::min(len + n, size - 1);
    }
};

// The samples come by value, so sorting leaves the caller's order alone. Percentiles are picked by
// index: 20 samples give v[10] for p50 and v[19] for p95. An empty list prints zeros with n 0.
void add_statistic(Appender* out, const char* name, std::vector<double> v, bool last) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    double mean = 0;
    for (double x : v) mean += x;
    if (n) mean /= double(n);
    out->add("\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}%s",
             name, mean, n ? v[0] : 0.0, n ? v[n - 1] : 0.0, n ? v[n / 2] : 0.0, n ? v[n * 95 / 100] : 0.0, int(n),
             last ? "" : ",");
}

// The span b - a in microseconds when both stamps exist and are in order.
bool span_us(uint64_t a, uint64_t b, double* out) {
    // Zero marks a missing stamp, and refusing b < a prevents an unsigned wrap into a huge span.
    if (!a || !b || b < a) return false;
    *out = double(b - a) / 1000.0;
    return true;
}

}  // namespace

void latency_ring_frame_begin(void) {
    LatencyRingRecord& r = s_ring[s_head % LATENCY_RING_ENTRIES];
    // Clears the stamps of the frame that held this slot 4,096 frames earlier.
    r = LatencyRingRecord{};
    r.seq = s_head;
    r.input = s_now();
    // Counted last, so that loops running up to s_head meet the record after it is filled.
    s_head++;
}

void latency_ring_mark(unsigned point) {
    LatencyRingRecord* r = open_frame();
    if (!r || point < 1 || point > 3) return;
    const uint64_t now = s_now();
    if (point == 1) r->paced = now;
    if (point == 2) r->swap_begin = now;
    if (point == 3) r->swap_end = now;
}

void latency_ring_restamp_input(void) {
    // An input stamp moved past the paced one leaves this frame out of input_to_paced, because
    // span_us refuses reversed stamps.
    if (LatencyRingRecord* r = open_frame()) r->input = s_now();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char* buf, int size, int frames) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    const uint64_t want = frames > 0 ? uint64_t(frames) : 240;
    // With 1000 frames begun and the default of 240, this starts at frame 760.
    const uint64_t first = s_head > want ? s_head - want : 0;
    std::vector<double> period, to_swap, block, to_paced;
    for (uint64_t seq = first; seq < s_head; seq++) {
        const LatencyRingRecord* r = frame(seq);
        // Asking for more than the ring holds reaches overwritten frames, which are skipped.
        if (!r) continue;
        double us;
        // May lie just before the window, so the first frame can still yield a period.
        const LatencyRingRecord* prev = seq ? frame(seq - 1) : nullptr;
        if (prev && span_us(prev->input, r->input, &us)) period.push_back(us);
        if (span_us(r->input, r->swap_begin, &us)) to_swap.push_back(us);
        if (span_us(r->swap_begin, r->swap_end, &us)) block.push_back(us);
        if (span_us(r->input, r->paced, &us)) to_paced.push_back(us);
    }
    Appender out{buf, size};
    out.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_backend, s_present_mode,
            (unsigned long long)(s_head - first));
    add_statistic(&out, "frame_period", period, false);
    add_statistic(&out, "input_to_swap", to_swap, false);
    add_statistic(&out, "swap_block", block, false);
    add_statistic(&out, "input_to_paced", to_paced, true);
    out.add("}");
    return out.len;
}

int latency_ring_dump_json(char* buf, int size, int frames) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    const uint64_t want = frames > 0 ? uint64_t(frames) : 120;
    const uint64_t first = s_head > want ? s_head - want : 0;
    Appender out{buf, size};
    out.add("[");
    uint64_t origin = 0;
    bool any = false;
    // Adds no record with under 128 bytes left: a 100-byte buffer yields just [].
    for (uint64_t seq = first; seq < s_head && out.size - out.len >= 128; seq++) {
        const LatencyRingRecord* r = frame(seq);
        if (!r || !r->input) continue;
        if (!any) origin = r->input;
        // Converting before subtracting lets a stamp earlier than the origin come out negative
        // instead of wrapping. A stamp 250,000 ns after it gives 250.0.
        auto rel = [origin](uint64_t t) { return t ? (double(t) - double(origin)) / 1000.0 : -1.0; };
        out.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", any ? "," : "",
                (unsigned long long)seq, rel(r->input), rel(r->paced), rel(r->swap_begin), rel(r->swap_end));
        any = true;
    }
    out.add("]");
    return out.len;
}

void latency_ring_reset(void) {
    // The records and the count are cleared together; backend name, present mode and clock stay as
    // set.
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
}

void latency_ring_set_clock(uint64_t (*now_ns)(void)) { s_now = now_ns ? now_ns : host_now_ns; }
