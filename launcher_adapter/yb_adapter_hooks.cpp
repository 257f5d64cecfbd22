// The launcher adapter's hook table and its neutral answers before bring-up.
#include "launcher_adapter/yb_adapter_hooks.h"

// Keeps one pointer to the current hook table, which starts at kNeutral and returns there on a
// null install, so yb_adapter_hooks() can hand out a reference at any time.
static std::filesystem::path name_as_given(const char* name, const char*) {
    return name ? std::filesystem::path(name) : std::filesystem::path();
}

static const PsxBiosBackend* no_backend(const std::filesystem::path&, uint32_t*, uint64_t*) { return nullptr; }

static bool no_registry() { return false; }

static std::filesystem::path current_dir(const char*) { return "."; }

static std::filesystem::path found_nowhere(std::filesystem::path, const std::filesystem::path&) { return {}; }

static std::filesystem::path path_as_given(const std::filesystem::path& path) { return path; }

// Filled by position, so the order must follow YbAdapterHooks. The three nulls are its data
// pointers, which users must test first.
static const YbAdapterHooks kNeutral = {name_as_given, no_backend,  no_registry,   nullptr,      nullptr,
                                        nullptr,       current_dir, found_nowhere, path_as_given};
static const YbAdapterHooks* s_hooks = &kNeutral;

void yb_adapter_hooks_install(const YbAdapterHooks* hooks) { s_hooks = hooks ? hooks : &kNeutral; }

const YbAdapterHooks& yb_adapter_hooks(void) { return *s_hooks; }
