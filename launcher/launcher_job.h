// The launcher's background preparation job: one thread at a time runs a long operation
// of the game side (generate from a disc, rebuild, install the build tools, the two FMV
// optimisation rebuilds) while the window stays responsive, and the per-frame poll carries its
// progress and outcome into the model. Also the path sidecars (rom.cfg, disc.cfg, bios.cfg) that
// remember the chosen game file and BIOS for the next start.
//
// The screens call the start and confirm operations and launcher_model_poll_prepare_disc once
// per frame; everything here runs on the main thread except prep_thread_main (the job thread)
// and prep_progress_cb (called by the hooks on that thread).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "launcher/launcher_api_records.h"

struct LauncherModel;

enum LauncherPrepMode : int32_t {
    kPrepModePrepare = 0,     // prepare_generate (with progress), else prepare_disc
    kPrepModeRebuild = 1,     // rebuild_game
    kPrepModeToolchain = 2,   // ensure_toolchain
    kPrepModePgo = 3,         // pgo_optimize
    kPrepModeFmvTiming = 4,   // fmv_timing_optimize
};

enum : int32_t {
    kPrepPathCap = 512,
    kPrepTextCap = 256,
};

// The hooks a job may call, copied from the model's game information when the job starts: the
// job thread never reads the model, which may be gone before the job ends.
struct LauncherPrepHooks {
    MirvekLauncherCJobHook prepare_generate;
    int (*prepare_disc)(const char* source, char* out, size_t out_cap, char* error, size_t error_cap);
    MirvekLauncherCJobHook rebuild_game;
    int (*ensure_toolchain)(int request, const char* zip_path, char* error, size_t error_cap,
                            MirvekLauncherCProgressFn progress, void* progress_user);
    MirvekLauncherCJobHook pgo_optimize;
    MirvekLauncherCJobHook fmv_timing_optimize;
};

struct LauncherPrepJob {
    LauncherModel* owner;  // null once the poll has collected the outcome
    char source[kPrepPathCap];
    char result[kPrepPathCap];  // the prepared disc or the built executable
    char error[kPrepTextCap];
    char status[kPrepTextCap];  // the last status the hook published
    char toolchain_zip[kPrepPathCap];
    float progress;  // 0..1, negative: unknown
    int32_t mode;
    int32_t toolchain_request;  // 0 install from the zip, 1 install by download, 2 update by download
    int32_t ok;
    int32_t done;
    int32_t status_updated;
    LauncherPrepHooks hooks;
};

// The one job record and the lock over its progress, status, ok, done and owner.
extern LauncherPrepJob g_prep_job;
extern pthread_mutex_t g_prep_lock;

extern "C" {

void launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);
int launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_bios_confirm_accept(LauncherModel* model);
void launcher_model_bios_play_generate(LauncherModel* model);
// Once per frame: progress into the job view, then the outcome once the job is done. Returns 0.
int launcher_model_poll_prepare_disc(LauncherModel* model);

void* prep_thread_main(void* job);
void prep_progress_cb(void* job, const char* text, float fraction);

// Writes text and a newline into dir/name, or removes the file for an empty text.
void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* text);

// Test entry: the link read for the executable's directory ("/proc/self/exe"; null restores it).
void launcher_job_set_exe_link_for_test(const char* link);

}  // extern "C"

// Waits for the job's thread to end (at once for a finished job). The runtime's end calls it after
// ending the children, so a job waiting on one ends too: its next start is refused.
void launcher_job_stop(void);
