// The launcher's background preparation job and the path sidecars it owns.
//
// A start operation fills the one job record on the main thread (only while no job runs, so no
// thread uses it) and starts prep_thread_main on it, detached. The thread calls the game side's
// hook for the job's mode; the hook reports through prep_progress_cb. The thread publishes its
// outcome (ok, done) under g_prep_lock and touches the record no more. Every frame
// launcher_model_poll_prepare_disc copies the published progress into the model's job view and,
// once done is set, collects the outcome: a generate may chain at once into a rebuild (the job
// view stays running throughout), a finished build may end the launcher for a relaunch, and a
// failure takes back a BIOS switch that waited for the job. The thread never reads the model (the
// start copies the hooks it needs), so a model that is gone by then is never touched. The next
// start joins the finished thread; the runtime's end (launcher_job_stop, after the children the
// job was waiting for have been ended) joins a running one.
#include "launcher/launcher_job.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"
#include "codecache/codegen_host_state.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

// Runs the launcher's long operations one at a time and turns each outcome into setup state:
// wizard step, status and error texts, BIOS choice and sidecars. The screens' start and accept
// functions check their preconditions and go through start_job; run_hook then picks the hook by
// mode on the thread, and the poll hands the outcome to collect_toolchain, collect_prepare or
// collect_build. A BIOS switch stays open along that path: bios_previous_saved marks it until
// revert_bios_switch or drop_saved_bios closes it. A started job must be polled, because the poll
// clears job_running, and job_running blocks the other starts.
LauncherPrepJob g_prep_job;
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;
// Holds a valid handle only while s_prep_thread_live is true. The thread is created with default
// attributes, so it is joinable and has to be joined once.
static pthread_t s_prep_thread;
static bool s_prep_thread_live;  // started and not yet joined

// On Linux this link leads to the running executable; exe_dir takes the directory for one set of
// sidecars from it.
static char s_exe_link[kPrepPathCap] = "/proc/self/exe";

void launcher_job_set_exe_link_for_test(const char* link) { lm_copy(s_exe_link, link ? link : "/proc/self/exe"); }

/* ---------------------------------------------------------------------------------------------
 * Texts.
 * ------------------------------------------------------------------------------------------- */

static const char* or_default(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

// The game's own text wins when it is not empty. The default branch serves the prepare mode;
// toolchain jobs pass their own status texts to start_job instead.
static const char* running_text(const LauncherModel* m, int mode) {
    const MirvekLauncherCGameInfo& i = m->info;
    switch (mode) {
    case kPrepModeRebuild: return or_default(i.rebuild_status_text, "Building game\u2026");
    case kPrepModePgo: return or_default(i.pgo_status_text, "Optimizing FMV (instrument \u2192 train \u2192 rebuild)\u2026");
    case kPrepModeFmvTiming: return or_default(i.fmv_timing_status_text, "Regenerating sources and rebuilding\u2026");
    default: return or_default(i.prepare_status_text, "Preparing disc image\u2026");
    }
}

static const char* done_text(const LauncherModel* m, int mode) {
    const MirvekLauncherCGameInfo& i = m->info;
    switch (mode) {
    case kPrepModeRebuild: return or_default(i.rebuild_done_text, "Build complete.");
    case kPrepModePgo: return or_default(i.pgo_done_text, "FMV optimize complete.");
    case kPrepModeFmvTiming: return or_default(i.fmv_timing_done_text, "FMV timing applied.");
    default: return or_default(i.prepare_done_text, "Disc ready.");
    }
}

// Called for the three build modes, so the default branch means a plain rebuild.
static const char* restart_text(int mode) {
    switch (mode) {
    case kPrepModePgo: return "FMV optimize complete \u2014 restarting\u2026";
    case kPrepModeFmvTiming: return "FMV timing applied \u2014 restarting\u2026";
    default: return "Build complete \u2014 restarting\u2026";
    }
}

static const char* failure_text(int mode) {
    switch (mode) {
    case kPrepModeRebuild: return "Rebuild failed.";
    case kPrepModePgo: return "FMV optimize failed.";
    case kPrepModeFmvTiming: return "FMV timing apply failed.";
    default: return "Disc prepare failed.";
    }
}

// The start functions already refuse a mode whose hook is null, so these texts back up that check
// on the job thread.
static const char* missing_hook_text(int mode) {
    switch (mode) {
    case kPrepModeRebuild: return "No rebuild callback.";
    case kPrepModeToolchain: return "No toolchain ensure callback.";
    case kPrepModePgo: return "No PGO optimize callback.";
    case kPrepModeFmvTiming: return "No FMV timing optimize callback.";
    default: return "No prepare callback.";
    }
}

/* ---------------------------------------------------------------------------------------------
 * The job thread.
 * ------------------------------------------------------------------------------------------- */

void prep_progress_cb(void* user, const char* text, float fraction) {
    auto* job = static_cast<LauncherPrepJob*>(user);
    if (!job) return;
    pthread_mutex_lock(&g_prep_lock);
    job->progress = fraction;
    // A null or empty text reports the fraction alone and keeps the last status.
    if (text && text[0]) lm_copy(job->status, text);
    // One flag covers both text and fraction. Several reports between two frames collapse into the
    // latest one, as the poll sees just the stored values.
    job->status_updated = 1;
    pthread_mutex_unlock(&g_prep_lock);
}

static int run_hook(LauncherPrepJob* job) {
    const LauncherPrepHooks& h = job->hooks;
    MirvekLauncherCJobHook build = nullptr;
    switch (job->mode) {
    case kPrepModeRebuild: build = h.rebuild_game; break;
    case kPrepModePgo: build = h.pgo_optimize; break;
    case kPrepModeFmvTiming: build = h.fmv_timing_optimize; break;
    // This hook has no output path, so result stays empty even on success. The zip is passed as
    // null unless one was given, which start_job gets only for request 0.
    case kPrepModeToolchain:
        if (!h.ensure_toolchain) break;
        return h.ensure_toolchain(job->toolchain_request, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                  job->error, sizeof job->error, prep_progress_cb, job);
    default:
        // prepare_generate comes first because it can report progress. prepare_disc takes no
        // callback, so with it the progress stays unknown until the job ends.
        if (h.prepare_generate) build = h.prepare_generate;
        else if (h.prepare_disc)
            return h.prepare_disc(job->source, job->result, sizeof job->result, job->error, sizeof job->error);
        break;
    }
    // A toolchain job without its hook also lands here, having left the switch by its break.
    if (!build) {
        lm_copy(job->error, missing_hook_text(job->mode));
        return 0;
    }
    return build(job->source, job->result, sizeof job->result, job->error, sizeof job->error, prep_progress_cb, job);
}

void* prep_thread_main(void* user) {
    auto* job = static_cast<LauncherPrepJob*>(user);
    job->result[0] = 0;
    // A hook that fails without giving a reason leaves this empty, and the poll then shows the
    // failure text of the mode.
    job->error[0] = 0;
    // The hook must run without g_prep_lock held: prep_progress_cb takes the same non-recursive
    // mutex from inside it, and the poll needs the lock each frame.
    const int ok = run_hook(job) != 0;
    // result and error were written without the lock. Setting done under it, after them,
    // guarantees that a poll which sees done also sees both texts complete.
    pthread_mutex_lock(&g_prep_lock);
    job->ok = ok;
    job->done = 1;
    pthread_mutex_unlock(&g_prep_lock);
    return nullptr;
}

/* ---------------------------------------------------------------------------------------------
 * Starting a job.
 * ------------------------------------------------------------------------------------------- */

// title null: the job view keeps its title.
static void start_job(LauncherModel* m, int mode, const char* source, const char* title, const char* status,
                      int toolchain_request = 0, const char* zip = nullptr) {
    LauncherPrepJob& job = g_prep_job;
    char source_copy[kPrepPathCap];
    lm_copy(source_copy, source);  // source may be a field of the model
    launcher_job_stop();  // the last job's thread has published its outcome; it ends at once
    // The record may be wiped only after the join above, since the old thread writes into it up to
    // its end. The wipe also clears done, so the next poll cannot mistake the last job's outcome
    // for this one's.
    std::memset(&job, 0, sizeof job);
    job.owner = m;
    job.progress = -1.0f;
    job.mode = mode;
    lm_copy(job.source, source_copy);
    if (mode == kPrepModeToolchain) {
        job.toolchain_request = toolchain_request;
        lm_copy(job.toolchain_zip, zip);
    }
    const MirvekLauncherCGameInfo& i = m->info;
    // The order must match the fields of LauncherPrepHooks. Four of them share one function type,
    // so swapping two of those would still compile and run the wrong operation.
    job.hooks = {i.prepare_generate, i.prepare_disc, i.rebuild_game, i.ensure_toolchain, i.pgo_optimize,
                 i.fmv_timing_optimize};
    m->job_running = 1;
    m->job_phase = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = 0;
    if (title) lm_copy(m->job_title, title);
    lm_copy(m->job_status, status);
    // Everything the thread reads is in the record by now. pthread_create makes those writes
    // visible to the new thread, so filling the record needed no lock.
    s_prep_thread_live = pthread_create(&s_prep_thread, nullptr, prep_thread_main, &job) == 0;
    // Without a thread nothing would ever set done, so the job view is released here; otherwise
    // job_running would stay set and block later starts.
    if (!s_prep_thread_live) {
        job.owner = nullptr;
        m->job_running = 0;
        m->job_status[0] = 0;
        lm_copy(m->job_error, "Failed to start prepare thread.");
    }
}

// Blocks until the hook returns, and does nothing when no thread is outstanding, so repeated calls
// are fine. The record is left as it is: an outcome published but not yet collected can still be
// polled.
void launcher_job_stop(void) {
    if (!s_prep_thread_live) return;
    pthread_join(s_prep_thread, nullptr);
    s_prep_thread_live = false;
}

static bool has_prepare_hook(const LauncherModel* m) { return m->info.prepare_generate || m->info.prepare_disc; }

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !has_prepare_hook(m) || !path || !path[0]) return;
    // launcher_model_set_rom works out the whole game-file state again and clears the patched
    // path, so it is skipped when the file is already the chosen one, as when a BIOS switch passes
    // rom_path itself.
    if (!m->rom_path[0] || std::strcmp(m->rom_path, path) != 0) launcher_model_set_rom(m, path);
    // Written before the job starts, so the choice is remembered even if the launcher ends while
    // the job runs.
    lm_persist_setup_sidecars(m);
    start_job(m, kPrepModePrepare, path, "", running_text(m, kPrepModePrepare));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->info.rebuild_game) return;
    // A running job or a missing hook is ignored silently above; a missing game file is reported
    // to the user.
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    start_job(m, kPrepModeRebuild, m->rom_path, "", running_text(m, kPrepModeRebuild));
}

// Only opens the confirmation; the job itself starts in launcher_model_pgo_confirm_accept, which
// checks the conditions again because they may have changed while the question was open.
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->info.pgo_optimize) m->confirm_pgo = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->confirm_pgo = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->info.pgo_optimize) return;
    // Cleared before the game-file check, so the question closes even when the job is then refused
    // with an error text.
    m->confirm_pgo = 0;
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a disc image before optimizing FMV.");
        return;
    }
    start_job(m, kPrepModePgo, m->rom_path, "Optimize FMV Playback", running_text(m, kPrepModePgo));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->info.fmv_timing_optimize) m->confirm_fmv_timing = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->confirm_fmv_timing = 0;
}

// Follows the same steps as the PGO accept, with its own flag, hook and texts.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->info.fmv_timing_optimize) return;
    m->confirm_fmv_timing = 0;
    if (!m->rom_path[0]) {
        lm_copy(m->job_error, "Select a disc image before applying FMV timing.");
        return;
    }
    start_job(m, kPrepModeFmvTiming, m->rom_path, "Apply FMV Timing Opt", running_text(m, kPrepModeFmvTiming));
}

/* ---------------------------------------------------------------------------------------------
 * Build tools.
 * ------------------------------------------------------------------------------------------- */

static bool update_pending(const LauncherModel* m) {
    // A skipped update counts as no update. A successful install clears both flags in
    // collect_toolchain.
    return m->toolchain_update_available && !m->toolchain_update_skipped;
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return 0;
    // Tested before job_running, so a game that needs no build tools can pass this step even
    // during a job.
    if (!m->info.needs_toolchain) return 1;
    if (m->job_running) return 0;
    if (m->toolchain_ready && !update_pending(m)) return 1;
    // With no tools ready, or an update still undecided, the step can proceed only when an install
    // has a source: the download or a chosen zip.
    return m->toolchain_auto_download || m->toolchain_zip_path[0] ? 1 : 0;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->info.needs_toolchain || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = 1;
    m->wizard_step = 1;
    m->job_error[0] = 0;
    lm_copy(m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->info.needs_toolchain) {
        m->toolchain_ready = 1;
        m->wizard_step = 1;
        return;
    }
    const bool update = update_pending(m);
    // Tools marked ready with an update pending are not usable, so the update is installed; once
    // that update is skipped they are usable and no job starts. Tools not marked ready are looked
    // up through the game side's toolchain_is_ready.
    const bool usable = m->toolchain_ready ? !update
                                           : (m->info.toolchain_is_ready && m->info.toolchain_is_ready() && !update);
    if (usable) {
        m->toolchain_ready = 1;
        m->wizard_step = 1;
        m->job_error[0] = 0;
        lm_copy(m->job_status, "Using existing portable toolchain.");
        return;
    }
    // Checked after the usable case, so tools that are already present are accepted even where no
    // install hook exists.
    if (!m->info.ensure_toolchain) {
        lm_copy(m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    const char* title = update ? "Updating build tools\u2026" : "Installing build tools\u2026";
    // The download wins when a zip is chosen as well. It sends request 2 for an update and 1 for a
    // first install.
    if (m->toolchain_auto_download) {
        start_job(m, kPrepModeToolchain, "", title,
                  update ? "Downloading toolchain update\u2026" : "Downloading portable cmake/clang\u2026", update ? 2 : 1);
    } else if (m->toolchain_zip_path[0]) {
        // Request 0 is sent for an update too; here only the title tells the two apart.
        start_job(m, kPrepModeToolchain, "", title, "Installing toolchain from zip\u2026", 0, m->toolchain_zip_path);
    } else {
        lm_copy(m->job_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    }
}

/* ---------------------------------------------------------------------------------------------
 * BIOS switches that wait for a generate.
 * ------------------------------------------------------------------------------------------- */

// Puts the BIOS back that a switch replaced, when one is saved.
static void revert_bios_switch(LauncherModel* m) {
    // The flag decides, not the path: an empty bios_previous_path is a real earlier choice, the
    // built-in BIOS.
    if (!m->bios_previous_saved) return;
    lm_copy(m->settings.bios_path, m->bios_previous_path);
    m->bios_pending_path[0] = 0;
    m->bios_previous_saved = 0;
    m->bios_previous_path[0] = 0;
    launcher_model_refresh_bios_status(m);
    // The new BIOS was already written to the sidecars before the generate started, so the
    // restored one has to overwrite it.
    lm_persist_setup_sidecars(m);
}

// The switch is final: forget the BIOS it replaced.
static void drop_saved_bios(LauncherModel* m) {
    if (!m->bios_previous_saved) return;
    m->bios_pending_path[0] = 0;
    m->bios_previous_saved = 0;
    m->bios_previous_path[0] = 0;
    lm_persist_setup_sidecars(m);
}

static void return_to_wizard(LauncherModel* m, int step) {
    // Reopens the wizard if the switch began there or the game requires setup. The origin mark is
    // cleared either way, so it cannot affect a later job.
    if (m->bios_from_wizard || m->info.setup_required) {
        m->wizard_open = 1;
        m->wizard_step = step;
    }
    m->bios_from_wizard = 0;
}

// From closing the wizard on: generate for the BIOS now in the settings.
static void generate_for_current_bios(LauncherModel* m) {
    m->wizard_open = 0;
    m->bios_confirm_open = 0;
    if (m->info.needs_toolchain) {
        if (m->info.toolchain_is_ready && m->info.toolchain_is_ready()) {
            m->toolchain_ready = 1;
        } else if (!m->toolchain_ready) {
            revert_bios_switch(m);
            return_to_wizard(m, 0);
            return;
        }
    }
    if (m->rom_chosen && m->rom_path[0] && has_prepare_hook(m)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->rom_path);  // the saved BIOS waits for the outcome
        return;
    }
    // Without a chosen game file or a prepare hook there is nothing to generate from, so the
    // switch is undone and the user goes back to wizard step 1.
    revert_bios_switch(m);
    if (m->bios_from_wizard || m->info.setup_required) {
        m->wizard_open = 1;
        m->wizard_step = 1;
        m->bios_from_wizard = 0;
    } else if (!m->wizard_open) {
        m->wizard_open = 1;
        m->wizard_step = 1;
    }
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = 0;
    // The old path must be saved before it is overwritten. With "" in the settings and "/b/x.bin"
    // pending, previous becomes "" and the settings "/b/x.bin"; a failed job puts "" back.
    lm_copy(m->bios_previous_path, m->settings.bios_path);
    lm_copy(m->settings.bios_path, m->bios_pending_path);
    m->bios_previous_saved = 1;
    launcher_model_refresh_bios_status(m);
    if (m->job_running) return;
    // Without codegen_host no build containing the new BIOS can be made, so the switch is undone
    // at once.
    if (!m->info.codegen_host) {
        revert_bios_switch(m);
        m->bios_from_wizard = 0;
        return;
    }
    m->bios_play_prompt_open = 0;
    generate_for_current_bios(m);
}

// Generates for the BIOS already in the settings. Unlike the confirmation it saves no previous
// path, so a failure changes the BIOS only if an earlier switch is still open.
void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = 0;
    if (!m->info.codegen_host) {
        revert_bios_switch(m);
        m->bios_from_wizard = 0;
        return;
    }
    generate_for_current_bios(m);
}

/* ---------------------------------------------------------------------------------------------
 * The poll.
 * ------------------------------------------------------------------------------------------- */

static void collect_toolchain(LauncherModel* m, bool ok, const char* error) {
    m->job_title[0] = 0;
    if (ok) {
        m->toolchain_ready = 1;
        m->toolchain_update_available = 0;
        m->toolchain_update_skipped = 0;
        m->wizard_step = 1;
        m->job_error[0] = 0;
        lm_copy(m->job_status, "Build tools ready \u2014 continue with BIOS and disc.");
    } else {
        // toolchain_ready and the wizard step stay as they were, so after a failed update the old
        // tools still count as present and the update can still be skipped.
        m->job_status[0] = 0;
        lm_copy(m->job_error, or_default(error, "Toolchain install failed."));
    }
}

static void collect_prepare(LauncherModel* m, const char* result) {
    // The prepared disc replaces the source as the game file, and its identity is worked out anew.
    launcher_model_set_rom(m, result);
    m->job_error[0] = 0;
    if (m->info.rebuild_after_prepare && m->info.rebuild_game) {
        // start_job sets job_running again within the same poll, so the screens see no gap.
        // bios_from_wizard is also left set, so a failed rebuild can still reopen the wizard.
        start_job(m, kPrepModeRebuild, m->rom_path, nullptr, running_text(m, kPrepModeRebuild));
        return;  // the saved BIOS waits for the rebuild
    }
    drop_saved_bios(m);
    m->bios_from_wizard = 0;
    m->sources_prepared = 1;
    lm_copy(m->job_status, done_text(m, kPrepModePrepare));
}

static void collect_build(LauncherModel* m, int mode, const char* result) {
    // Set first, because lm_persist_setup_sidecars derives one of its directories from this path.
    lm_copy(m->relaunch_exe, result);
    drop_saved_bios(m);
    m->bios_from_wizard = 0;
    // drop_saved_bios writes the sidecars only when a switch was open; this call covers the other
    // builds, so the new executable's directory gets its files too.
    lm_persist_setup_sidecars(m);
    m->sources_prepared = 1;
    m->job_error[0] = 0;
    if (m->info.restart_after_build) {
        lm_copy(m->job_status, restart_text(mode));
        m->exit_code = kLauncherRelaunch;
    } else {
        lm_copy(m->job_status, done_text(m, mode));
    }
}

int launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return 0;
    // Advances by 0.02 per poll and wraps past 1.0, about every 50 frames, independent of the
    // job's real progress.
    m->job_phase += 0.02f;
    if (m->job_phase > 1.0f) m->job_phase = 0.0f;
    LauncherPrepJob& job = g_prep_job;
    pthread_mutex_lock(&g_prep_lock);
    if (job.owner != m) {
        pthread_mutex_unlock(&g_prep_lock);
        return 0;
    }
    if (job.status_updated) {
        // A negative fraction means unknown and keeps the last value in the view, so a hook can
        // change the text without moving the bar.
        if (!(job.progress < 0.0f)) m->job_progress = job.progress;
        if (job.status[0]) lm_copy(m->job_status, job.status);
        job.status_updated = 0;
    }
    if (!job.done) {
        pthread_mutex_unlock(&g_prep_lock);
        return 0;
    }
    const int mode = job.mode;
    const bool ok = job.ok != 0;
    char result[kPrepPathCap];
    char error[kPrepTextCap];
    // Copied out because collect_prepare may start the next job, which wipes the record holding
    // these texts.
    lm_copy(result, job.result);
    lm_copy(error, job.error);
    job.owner = nullptr;
    pthread_mutex_unlock(&g_prep_lock);
    m->job_running = 0;
    m->job_progress = -1.0f;
    // Handled before the empty-result check below, which a successful toolchain job would fail.
    if (mode == kPrepModeToolchain) {
        collect_toolchain(m, ok, error);
        return 0;
    }
    // Success without a path counts as a failure, since the path is what the collectors take over
    // as the game file or the executable to relaunch.
    if (!ok || !result[0]) {
        revert_bios_switch(m);
        m->job_status[0] = 0;
        lm_copy(m->job_error, or_default(error, failure_text(mode)));
        return_to_wizard(m, 1);
        return 0;
    }
    if (mode == kPrepModeRebuild || mode == kPrepModePgo || mode == kPrepModeFmvTiming)
        collect_build(m, mode, result);
    else
        collect_prepare(m, result);
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Sidecars.
 * ------------------------------------------------------------------------------------------- */

enum : size_t { kSidecarDirCap = 1024, kSidecarPathCap = 1100 };

// dir + "/" + name (no "/" after a trailing separator; name alone without dir); false when the
// path would be longer than the sidecars allow.
static bool sidecar_path(const char* dir, const char* name, char (&path)[kSidecarPathCap + 1]) {
    if (!name || !name[0]) return false;
    int n;
    if (!dir || !dir[0]) {
        n = std::snprintf(path, sizeof path, "%s", name);
    } else {
        const char last = dir[std::strlen(dir) - 1];
        n = std::snprintf(path, sizeof path, "%s%s%s", dir, last == '/' || last == '\\' ? "" : "/", name);
    }
    // snprintf returns the length the full path needs, so a cut path is caught here: 1099
    // characters pass, 1100 are refused.
    return n >= 0 && size_t(n) <= kSidecarPathCap - 1;
}

void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* text) {
    char path[kSidecarPathCap + 1];
    if (!sidecar_path(dir, name, path)) return;
    (void)codegen_write_line_file(path, text);  // a failure leaves the old file; nothing to tell
}

// A game that needs a BIOS and runs the built-in one keeps bios.cfg as an empty line, as the
// runtime writes it: that line is the player's choice, and a missing file would let the next
// start adopt a retail dump it finds instead.
static void write_sidecars_in(const char* dir, const char* disc, const char* bios, bool built_in_bios) {
    lm_write_sidecar_in_dir(dir, "rom.cfg", disc);
    lm_write_sidecar_in_dir(dir, "disc.cfg", disc);
    char path[kSidecarPathCap + 1];
    // Written directly because lm_write_sidecar_in_dir would remove the file for an empty text. A
    // path that is too long falls to the other branch, which refuses it by the same check.
    if (built_in_bios && sidecar_path(dir, "bios.cfg", path))
        (void)atomic_file_write(path, "\n", 1);
    else
        lm_write_sidecar_in_dir(dir, "bios.cfg", bios);
}

static bool exe_dir(char* out, size_t cap) {
    char link[kSidecarDirCap];
    // readlink adds no terminating zero, so one byte is kept free for the one set below.
    const ssize_t n = readlink(s_exe_link, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = 0;
    char* slash = std::strrchr(link, '/');
    if (!slash) return false;
    *slash = 0;
    lm_copy_text(out, cap, link);
    return true;
}

// The directory of the relaunch executable: up to the later of its last '/' and '\\', when one
// comes after the first character.
static bool relaunch_dir(const char* exe, char* out, size_t cap) {
    const char* slash = std::strrchr(exe, '/');
    const char* back = std::strrchr(exe, '\\');
    // The later separator wins: "a/b\c.exe" has '/' at 1 and '\' at 3, giving the directory "a/b".
    const char* cut = back && (!slash || back > slash) ? back : slash;
    // An empty path has no separator and ends here, as does "/game", whose only separator is its
    // first character.
    if (!cut || cut == exe) return false;
    const size_t n = size_t(cut - exe) < cap - 1 ? size_t(cut - exe) : cap - 1;
    std::memcpy(out, exe, n);
    out[n] = 0;
    return true;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return;
    const char* disc = m->rom_path[0] ? m->rom_path : "";
    const char* bios = m->info.needs_bios && m->settings.bios_path[0] ? m->settings.bios_path : "";
    const bool built_in = m->info.needs_bios && !bios[0];
    // The same choice goes to the working directory, the running executable's directory and the
    // relaunch executable's. Each is tried on its own, so one that cannot be found does not stop
    // the others.
    write_sidecars_in(nullptr, disc, bios, built_in);
    char dir[kSidecarDirCap];
    if (exe_dir(dir, sizeof dir)) write_sidecars_in(dir, disc, bios, built_in);
    if (relaunch_dir(m->relaunch_exe, dir, sizeof dir)) write_sidecars_in(dir, disc, bios, built_in);
    // The game side gets the same two strings after the files, with "" for no disc and for the
    // built-in or an unneeded BIOS.
    if (m->info.persist_setup) m->info.persist_setup(m->info.persist_setup_user, disc, bios);
}
