// Capture snapshots, the preserve writer and the evidence hand-off before a CD-ROM DMA.
//
// Before a DMA overwrites RAM, the executed words of the pages it covers are the only evidence
// that code ran there; once the new bytes land they would describe code that never ran. So the
// hook snapshots those pages (and their neighbours, for functions crossing a page edge), queues
// the snapshot for the preserve writer and clears the evidence: whatever runs in the new bytes is
// new evidence. The queue is a ring of PRESERVE_QUEUE_CAP slots; the entry the writer is working
// on keeps its slot, so a failed entry can always go back to the tail.
#include "codecache/capture_snapshot.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "codecache/capture_store.h"
#include "codecache/overlay_capture.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"

static_assert(uint32_t(DIRTY_RAM_PC_BITMAP_WORDS) == uint32_t(CAPTURE_PC_BITMAP_WORDS), "the capture reads the interpreter's bitmaps");

enum : int { WRITER_NICE = 10 };  // writers yield to the emulation and the presenter

struct PreserveEntry {
    OverlayCaptureSnapshot* snapshot;
    uint32_t failures;
};

// Never destroyed: a process that ends without stopping the writer (a launcher quit, a fatal halt)
// would otherwise wait forever in the destructor of a condition variable the writer waits on.
static std::mutex& s_preserve_mutex = *new std::mutex;
static std::condition_variable& s_preserve_cond = *new std::condition_variable;
static PreserveEntry s_queue[PRESERVE_QUEUE_CAP];  // ring, under s_preserve_mutex
static uint32_t s_queue_head, s_queue_count;
static bool s_writer_busy;                          // an entry is out of the ring being written
static bool s_stop;
static bool s_thread_running;                       // emulation thread only
static pthread_t s_thread;

/* ------------------------------------------------------------------ snapshots */

OverlayCaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end) {
    auto* s = static_cast<OverlayCaptureSnapshot*>(std::calloc(1, sizeof(OverlayCaptureSnapshot)));
    if (s == nullptr) return nullptr;
    s->ram = static_cast<uint8_t*>(std::malloc(CAPTURE_RAM_BYTES));
    s->dispatch_bitmap = static_cast<uint32_t*>(std::malloc(CAPTURE_PC_BITMAP_WORDS * 4));
    s->exec_bitmap = static_cast<uint32_t*>(std::malloc(CAPTURE_PC_BITMAP_WORDS * 4));
    if (s->ram == nullptr || s->dispatch_bitmap == nullptr || s->exec_bitmap == nullptr) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), CAPTURE_RAM_BYTES);
    std::memcpy(s->dispatch_bitmap, g_dirty_ram_dispatch_pc_bitmap, CAPTURE_PC_BITMAP_WORDS * 4);
    std::memcpy(s->exec_bitmap, g_dirty_ram_exec_pc_bitmap, CAPTURE_PC_BITMAP_WORDS * 4);
    s->page_set_words = CAPTURE_PAGE_SET_WORDS;
    capture_executed_pages(s->page_set, s->page_set_words, s->exec_bitmap, start, end, 1);
    s->sequence = capture_next_sequence();
    return s;
}

void capture_snapshot_free(OverlayCaptureSnapshot* snapshot) {
    if (snapshot == nullptr) return;
    std::free(snapshot->ram);
    std::free(snapshot->dispatch_bitmap);
    std::free(snapshot->exec_bitmap);
    std::free(snapshot);
}

uint64_t capture_snapshot_commit(const OverlayCaptureSnapshot* s, const char* reason) {
    return write_and_commit_snapshot(s->page_set_words, s->page_set, s->dispatch_bitmap, s->exec_bitmap, s->ram,
                                     reason, s->sequence);
}

/* ------------------------------------------------------------------ the preserve writer */

static uint32_t retry_sleep_ms(uint32_t failures) {
    return failures <= 3 ? failures * PRESERVE_RETRY_STEP_MS : PRESERVE_RETRY_MAX_MS;
}

static void* preserve_writer_main(void*) {
    // Thread names keep 15 bytes: "overlay-preserve-write" shows as its first 15.
    pthread_setname_np(pthread_self(), "overlay-preserv");
    setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), WRITER_NICE);
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    for (;;) {
        s_preserve_cond.wait(lock, [] { return s_queue_count > 0 || s_stop; });
        if (s_queue_count == 0) break;  // stopping, everything written
        PreserveEntry entry = s_queue[s_queue_head];
        s_queue_head = (s_queue_head + 1) % PRESERVE_QUEUE_CAP;
        s_queue_count--;
        s_writer_busy = true;
        lock.unlock();
        const uint64_t sig = capture_snapshot_commit(entry.snapshot, "preserve-outgoing");
        lock.lock();
        s_writer_busy = false;
        if (sig != 0) {
            capture_snapshot_free(entry.snapshot);
            continue;
        }
        entry.failures++;
        if (!s_stop || entry.failures < PRESERVE_STOP_ATTEMPTS) {
            s_queue[(s_queue_head + s_queue_count) % PRESERVE_QUEUE_CAP] = entry;
            s_queue_count++;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_sleep_ms(entry.failures)));
            lock.lock();
        } else {
            std::fprintf(stderr,
                         "krovaneth: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            capture_snapshot_free(entry.snapshot);
        }
    }
    return nullptr;
}

int preserve_writer_start(void) {
    if (s_thread_running) return 1;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        s_stop = false;
    }
    s_thread_running = pthread_create(&s_thread, nullptr, preserve_writer_main, nullptr) == 0;
    return s_thread_running ? 1 : 0;
}

int preserve_snapshot_enqueue_owned(OverlayCaptureSnapshot* snapshot) {
    if (!s_thread_running || snapshot == nullptr) return 0;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        if (s_queue_count + (s_writer_busy ? 1 : 0) >= PRESERVE_QUEUE_CAP) return 0;
        s_queue[(s_queue_head + s_queue_count) % PRESERVE_QUEUE_CAP] = PreserveEntry{snapshot, 0};
        s_queue_count++;
    }
    s_preserve_cond.notify_one();
    return 1;
}

void preserve_writer_stop(void) {
    if (!s_thread_running) return;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        s_stop = true;
    }
    s_preserve_cond.notify_one();
    pthread_join(s_thread, nullptr);
    s_thread_running = false;
}

uint32_t preserve_queue_length(void) {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    return s_queue_count + (s_writer_busy ? 1 : 0);
}

/* ------------------------------------------------------------------ before a DMA */

static bool range_has_executed_word(uint32_t start, uint32_t end) {
    for (uint32_t w = start >> 7; w < end >> 7; w++)
        if (g_dirty_ram_exec_pc_bitmap[w] != 0) return true;
    return false;
}

// The synchronous path when the writer cannot take the snapshot.
static void preserve_synchronously(uint32_t start, uint32_t end) {
    uint32_t page_set[CAPTURE_PAGE_SET_WORDS];
    capture_executed_pages(page_set, CAPTURE_PAGE_SET_WORDS, g_dirty_ram_exec_pc_bitmap, start, end, 1);
    if (write_and_commit_snapshot(CAPTURE_PAGE_SET_WORDS, page_set, g_dirty_ram_dispatch_pc_bitmap,
                                  g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), "preserve-sync-fallback",
                                  capture_next_sequence()) == 0)
        std::fprintf(stderr, "krovaneth: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
}

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (!overlay_capture_enabled() || !overlay_capture_active() || length == 0) return;
    const uint32_t start = address & 0x1FF000u;
    const uint64_t end_byte = uint64_t(address & 0x1FFFFFu) + length;
    uint32_t last_page = CAPTURE_PAGES - 1;
    uint32_t end = CAPTURE_RAM_BYTES;
    if (end_byte <= CAPTURE_RAM_BYTES) {
        last_page = uint32_t(end_byte - 1) >> 12;
        end = (last_page + 1) * CAPTURE_PAGE_BYTES;
    }
    if (!range_has_executed_word(start, end)) return;

    OverlayCaptureSnapshot* snapshot = preserve_writer_start() ? capture_snapshot_create(start, end) : nullptr;
    if (!preserve_snapshot_enqueue_owned(snapshot)) {
        capture_snapshot_free(snapshot);
        preserve_synchronously(start, end);
    }

    // The evidence now lives in the snapshot; what runs in the new bytes is new evidence.
    std::memset(g_dirty_ram_exec_pc_bitmap + (start >> 7), 0, ((end - start) >> 7) * 4);
    std::memset(g_dirty_ram_dispatch_pc_bitmap + (start >> 7), 0, ((end - start) >> 7) * 4);
    for (uint32_t page = (address >> 12) & 0x1FFu; page <= last_page; page++)
        g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}
