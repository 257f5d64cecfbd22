// Rollback snapshot adapter: boot_state's pooled raw writer and loader over rbe_snap_ring. The
// ring gives its blobs back to the pool, so each new snapshot rewrites a recent one in place.
#include "state/netplay_snap_ring.h"

#include <cstdio>
#include <cstdlib>

#include "state/boot_state.h"
#include "state/state_clock.h"

// These totals are shared by saves into whichever ring, updated without a lock and not reset here,
// so the averages cover the whole process and not one ring or session.
static uint32_t s_tele_n;
static uint64_t s_tele_bytes_sum;
static double s_tele_ms_sum;
static uint64_t s_tele_dirty_sum;
static uint32_t s_tele_incr_n;

int netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, GuestCpuContext* ctx, uint32_t bios_checksum,
                           uint32_t entry_pc) {
    if (!ring || !ctx) return 0;
    const double t0 = state_mono_ms();
    void* blob = nullptr;
    uint64_t size = 0;
    // Set before the store below, since storing can push out an older blob and that blob has to go
    // back to the pool it came from.
    rbe_snap_ring_set_release(ring, boot_state_pool_release);
    // A failed write leaves here, before the totals or the ring's entries change.
    if (!boot_state_save_buffer_pooled(ctx, bios_checksum, entry_pc, &blob, &size)) return 0;
    const double ms = state_mono_ms() - t0;
    // Both queries describe the latest pooled save, so they are read before another one can run.
    const uint32_t dirty = boot_state_last_vram_dirty_rows();
    const int incremental = boot_state_last_vram_incremental();
    // Counted before the store, so a save that the ring then refuses still appears in the
    // statistics.
    s_tele_n++;
    s_tele_bytes_sum += size;
    s_tele_ms_sum += ms;
    s_tele_dirty_sum += dirty;
    if (incremental == 1) s_tele_incr_n++;
    if (s_tele_n % NETPLAY_SNAP_TELE_EVERY == 0)
        std::fprintf(stderr,
                     "krovaneth: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u "
                     "incr=%d (avg_dirty=%.1f incr%%=%.0f)\n",
                     s_tele_n, ms, s_tele_ms_sum / s_tele_n, size_t(size), double(s_tele_bytes_sum) / s_tele_n,
                     dirty, incremental, double(s_tele_dirty_sum) / s_tele_n, 100.0 * s_tele_incr_n / s_tele_n);
    // The ring owns the blob only once the store succeeds; on failure it is still held here and
    // goes back to the pool.
    if (!rbe_snap_ring_store(ring, tick, blob, size)) {
        boot_state_pool_release(blob);
        return 0;
    }
    return 1;
}

int netplay_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, GuestCpuContext* ctx, uint32_t bios_checksum,
                           uint32_t entry_pc) {
    uint64_t size = 0;
    // The blob is borrowed from the ring, so it is not released here and the same tick can be
    // loaded again.
    const void* blob = rbe_snap_ring_peek(ring, tick, &size);
    if (!blob || size == 0 || !ctx) return 0;
    return boot_state_load_buffer(blob, size, bios_checksum, entry_pc, ctx);
}

void netplay_snap_ring_tele(NetplaySnapTele* out) {
    if (!out) return;
    *out = {s_tele_n, s_tele_bytes_sum, s_tele_ms_sum, s_tele_dirty_sum, s_tele_incr_n};
}
