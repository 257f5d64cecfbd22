// Mod runtime: life cycle of the one RuntimeMods record.
//
// Initialisation scans the store, loads the selection and fingerprints the executable. A commit
// turns the selection into a plan in steps that each may refuse it (resolution, stock overlay
// ranges, derived disc, saving the selection); only a plan that passed all of them replaces the
// committed one, gets its disc changes filed by sector and re-arms the entry-point step. The
// netplay clear drops the plan but keeps the store and the selection. The commit prints nothing
// itself except the derived-disc builder's progress lines; its callers report failures.
#include "mods/mod_runtime.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/running_program.h"
#include "disc/disc_digest_cache.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime_state.h"

namespace KrovanethV4 {

namespace fs = std::filesystem;

enum : uint64_t {
    RAW_SECTOR_BYTES = 2352,
    USER_SECTOR_BYTES = 2048,
    PHYSICAL_MASK = 0x1FFFFFFF,
};

RuntimeMods& mod_runtime_state() {
    static RuntimeMods mods;
    return mods;
}

void copy_text(char* destination, size_t size, const std::string& text) {
    std::snprintf(destination, size, "%s", text.c_str());
}

static void clear_indexes(RuntimeMods& mods) {
    mods.raw_write_index.clear();
    mods.user_write_index.clear();
    mods.raw_overlay_index.clear();
    mods.user_overlay_index.clear();
}

static bool fail(RuntimeMods& mods, std::string* error) {
    if (error) *error = mods.provider_error;
    return false;
}

fs::path mod_program_directory(const char* argv0) {
    // An AppImage keeps what the user adds beside the image file, outside its read-only mount.
    const std::string image = running_appimage();
    if (!image.empty()) return fs::path(image).parent_path();
    const fs::path running = running_program_path();
    if (running.empty()) return {};
    // A path that names the running file keeps the folder it was started from (a link to the
    // program in a game folder is a layout users rely on); anything else is not trusted.
    if (argv0 && std::strchr(argv0, '/')) {
        std::error_code same_ec;
        const fs::path named = fs::absolute(argv0, same_ec);
        if (!same_ec && fs::equivalent(named, running, same_ec) && !same_ec)
            return named.lexically_normal().parent_path();
    }
    return running.parent_path();
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& game_exe_path, std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    mods.current = ModResolution{};
    mods.preview = ModResolution{};
    clear_indexes(mods);
    mods.provider_error.clear();
    mods.exe_fingerprint.clear();
    mods.disc_fingerprint.clear();
    mods.disc_path.clear();
    mods.effective_disc_path.clear();
    mods.initialized = mods.applied = mods.entry_rejected = false;
    mods.disc_patches_enabled = mods.disc_rejected = false;
    mods.manager.set_root(mods_root);
    mods.game_id = game_id;
    mods.entry_pc = uint32_t(entry_pc & PHYSICAL_MASK);
    mods.unavailable_reason.clear();
    mods.unsaved_noted = false;
    remove_stale_derived_disc_temporaries(mods_root);
    if (!mods.manager.scan(&mods.provider_error) || !mods.manager.load_state(&mods.provider_error)) {
        mods.unavailable_reason = mods.provider_error;
        return fail(mods, error);
    }
    // A version left out of the store is named, so that a package that "vanished" is explained.
    // The TOML reader's message goes on with an excerpt of the file; its first line says it all.
    for (const ModSkippedVersion& skipped : mods.manager.skipped) {
        const std::string line = skipped.reason.substr(0, skipped.reason.find('\n'));
        std::fprintf(stderr, "krovaneth: mod package skipped: %s\n", line.c_str());
    }
    if (!sha256_file(game_exe_path, &mods.exe_fingerprint, &mods.provider_error)) {
        mods.exe_fingerprint.clear();
        mods.provider_error.clear();
    }
    mods.initialized = true;
    return true;
}

bool mod_runtime_available() { return mod_runtime_state().initialized; }

bool mod_runtime_require_available(std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    if (mods.initialized) return true;
    mods.provider_error = "mods are unavailable: " + (mods.unavailable_reason.empty() ? std::string("not started")
                                                                                     : mods.unavailable_reason);
    return fail(mods, error);
}

// The first overlay whose stock range is not the one the package was made for fails the commit.
static bool check_stock_overlays(RuntimeMods& mods, const ModResolution& plan) {
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        if (overlay.expected_sha256.empty()) continue;
        std::string digest;
        if (!sha256_disc_range(mods.disc_path, overlay.target, overlay.offset, overlay.data.size(), &digest,
                               &mods.provider_error))
            return false;
        if (digest != overlay.expected_sha256) {
            mods.provider_error = overlay.package_id + "/" + overlay.feature_id + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

// Files the committed plan's disc writes under the sector of their first byte and its overlays
// under every sector they touch.
static void build_indexes(RuntimeMods& mods) {
    clear_indexes(mods);
    const ModResolution& plan = mods.current;
    for (size_t i = 0; i < plan.writes.size(); i++) {
        const ModResolution::Write& w = plan.writes[i];
        if (w.target == ModPatchTarget::disc_raw)
            mods.raw_write_index[uint32_t(w.address / RAW_SECTOR_BYTES)].push_back(i);
        else if (w.target == ModPatchTarget::disc_user)
            mods.user_write_index[uint32_t(w.address / USER_SECTOR_BYTES)].push_back(i);
    }
    for (size_t i = 0; i < plan.overlays.size(); i++) {
        const ModResolution::Overlay& o = plan.overlays[i];
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const uint64_t size = raw ? RAW_SECTOR_BYTES : USER_SECTOR_BYTES;
        ModSectorIndex& index = raw ? mods.raw_overlay_index : mods.user_overlay_index;
        const uint64_t first = o.offset / size, last = (o.offset + o.data.size() - 1) / size;
        for (uint64_t lba = first; lba <= last; lba++) index[uint32_t(lba)].push_back(i);
    }
}

bool mod_runtime_commit(const fs::path& disc_path, std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    if (!mod_runtime_require_available(error)) return false;
    if (disc_path != mods.disc_path) {
        std::string fingerprint, why;
        const fs::path remembered = mods.manager.root / "disc_sha256.tsv";
        if (!disc_digest_remembered(remembered, disc_path, sha256_file, &fingerprint, &why)) {
            fingerprint.clear();
            mods.disc_unreadable = why.empty() ? "cannot fingerprint image: " + disc_path.string() : why;
        } else {
            mods.disc_unreadable.clear();
        }
        mods.disc_path = disc_path;
        mods.disc_fingerprint = fingerprint;
    }
    ModResolution plan = mods.manager.resolve(mods.game_id, mods.exe_fingerprint, mods.disc_fingerprint);
    mods.preview = plan;
    if (!plan.ok) {
        // A disc that could not be read matches no disc target: that is the reason, said first.
        mods.provider_error = mods.disc_unreadable;
        for (const std::string& line : plan.errors) {
            if (!mods.provider_error.empty()) mods.provider_error += "\n";
            mods.provider_error += line;
        }
        return fail(mods, error);
    }
    if (!check_stock_overlays(mods, plan)) return fail(mods, error);
    fs::path derived;
    if (!materialize_derived_disc(mods.manager.root, mods.disc_path, plan, &derived, &mods.provider_error))
        return fail(mods, error);
    if (!mods.manager.save_state(&mods.provider_error)) {
        // With nothing switched on, the plan needs nothing from the file: a read-only or full
        // store costs the user only the saving of choices, and the game starts unmodified.
        if (!plan.packages.empty()) return fail(mods, error);
        if (!mods.unsaved_noted)
            std::fprintf(stderr, "krovaneth: mods unavailable: %s\n", mods.provider_error.c_str());
        mods.unsaved_noted = true;
    }

    mods.current = std::move(plan);
    build_indexes(mods);
    mods.effective_disc_path = derived;
    mods.applied = mods.entry_rejected = false;
    mods.provider_error.clear();
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    RuntimeMods& mods = mod_runtime_state();
    if (error) error->clear();
    if (!mods.initialized) return true;
    mods.current = ModResolution{};
    mods.preview = ModResolution{};
    clear_indexes(mods);
    mods.effective_disc_path.clear();
    mods.applied = mods.entry_rejected = false;
    mods.disc_patches_enabled = mods.disc_rejected = false;
    mods.provider_error.clear();
    std::printf("krovaneth: mods cleared for netplay (vanilla session)\n");
    return true;
}

const fs::path& mod_runtime_effective_disc_path() { return mod_runtime_state().effective_disc_path; }

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().current.fingerprint; }

}  // namespace KrovanethV4

// Calls one kind of callback for every plugin of the committed plan, in plan order, each with
// itself as the current plugin so that it can read its own feature's resources.
static void invoke_plan_plugins(void (*invoke)(const std::string& id)) {
    KrovanethV4::RuntimeMods& mods = KrovanethV4::mod_runtime_state();
    // A plan refused at the entry point boots unmodified: its plugins are not called again.
    if (!mods.initialized || !mods.current.ok || mods.entry_rejected) return;
    for (const KrovanethV4::ModResolution::Plugin& plugin : mods.current.plugins) {
        mods.current_plugin = &plugin;
        invoke(plugin.id);
        mods.current_plugin = nullptr;
    }
}

extern "C" {

void mod_runtime_on_vblank(void) { invoke_plan_plugins(KrovanethV4::mod_invoke_vblank_plugin); }
void mod_runtime_activate_plugins(void) { invoke_plan_plugins(KrovanethV4::mod_invoke_activation_plugin); }

}  // extern "C"
