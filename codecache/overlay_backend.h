// Loader backends and the code provider: which compiler shards are asked from, and the compile
// service offered to the rest of the runtime.
//
// The backend is resolved once from the game configuration and PSX_OVERLAY_BACKEND ("auto"
// takes gcc when a gcc toolchain is on PATH, else tcc). The code provider is a constant table of
// operations; the runtime's only provider names "gcc" and carries the compile service as its
// interface alone: a request starts nothing and the state stays idle, while the status JSON and
// the retry back-off stand ready for a provider that does run compiles. The host frame polls
// the provider once per VBlank.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : int32_t { OVERLAY_BACKEND_AUTO = 0, OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_TCC = 3, OVERLAY_BACKEND_AUTO_NO_GCC = 4 };
enum : int32_t { AUTOCOMPILE_IDLE = 0, AUTOCOMPILE_RUNNING = 1, AUTOCOMPILE_DONE = 2 };
enum : uint32_t {
    AUTOCOMPILE_CMD_CAP = 4096,
    AUTOCOMPILE_DIR_CAP = 512,
    AUTOCOMPILE_REASON_CAP = 600,
    AUTOCOMPILE_RETRY_BASE_MS = 1000,
    AUTOCOMPILE_RETRY_MAX_MS = 300000,
    AUTOCOMPILE_RETRY_MAX_SHIFT = 18,
    AUTOCOMPILE_CONSECUTIVE_FAILS_MAX = 31,
    AUTOCOMPILE_REASON_JSON_CAP = 712,
};

struct CodeProvider {
    const char* name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll_main)(void);
};

// 1 (gcc) or 3 (tcc) for a configured name (null or empty: auto) and the toolchain flag.
int32_t overlay_backend_resolve(const char* configured, int gcc_toolchain);
const char* overlay_backend_name(int32_t code);
int32_t overlay_backend_active(void);
const char* overlay_backend_last_msg(void);

void code_provider_init(const char* configured, int gcc_toolchain);
const CodeProvider* code_provider_active(void);

void autocompile_configure(const char* command, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* capture_path);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
int autocompile_toolchain_available(void);
const char* autocompile_degraded_reason(void);
int autocompile_status_json(char* buffer, size_t size);

// What a compile service reports; the runtime's own provider never calls these.
void autocompile_service_finished(const char* degraded_reason);
uint64_t autocompile_retry_delay_ms(void);
uint32_t autocompile_consecutive_fails(void);
// Test entry: back to the state of a fresh process (the toolchain answer is read again).
void autocompile_reset(void);

}  // extern "C"
