// Build toolchain installation, download and updates (see codegen_toolchain_install.h).
//
// An install runs in this order: unpack into staging (listing the archive first and checking the
// links afterwards, so nothing lands outside it), find the pack root, move it to its version
// directory, point "latest" and the project at it, activate it (codegen_toolchain.h), then remove
// the other installs of the cache root. A download first reads the release API's answer (tag and
// digest), fetches that release's asset into a private directory, checks its SHA-256 and only
// then hands it to the install.
#include "codecache/codegen_toolchain_install.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "base/psx_sha256.h"
#include "base/user_file.h"
#include "codecache/codegen_child.h"
#include "codecache/codegen_toolchain.h"

namespace fs = std::filesystem;

// The name is used three times: to find the digest in the release answer, to build the download
// address, and to name the file in the download area. It must match the published asset's name
// exactly.
static const char kAsset[] = "cmake-clang-v1-linux-x64.zip";
static const char kUserAgent[] = "krovaneth-codegen";
static const size_t kListingCap = size_t(8) << 20;  // names of a whole pack fit many times over

// Both bases are kept without a trailing slash and the repository as "owner/name", because the
// address builders put the slashes between the parts themselves.
struct ToolchainRelease {
    char api_base[256];
    char web_base[256];
    char repository[128];
};

static ToolchainRelease s_release = {"https://api.github.com", "https://github.com", "vintaro-dev/toolchains"};

// A null argument leaves that part as it was, so one base can be redirected alone. Longer texts
// are cut to the field, which changes the address built from them.
void toolchain_release_configure(const char* api_base, const char* web_base, const char* repository) {
    if (api_base) codegen_copy_cut(s_release.api_base, sizeof s_release.api_base, api_base);
    if (web_base) codegen_copy_cut(s_release.web_base, sizeof s_release.web_base, web_base);
    if (repository) codegen_copy_cut(s_release.repository, sizeof s_release.repository, repository);
}

/* ---------------------------------------------------------------------------------------------
 * Release answers
 * ------------------------------------------------------------------------------------------- */

// The quoted string that starts at or after p (skipping blanks and one ':'), backslash escapes
// taken literally; false when there is none.
static bool quoted_value_after(const char* p, std::string* out) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ':') p++;
    // A value that is not a string, such as null or a number, ends here. So does a match that was
    // itself a value and is followed by a comma or brace.
    if (*p != '"') return false;
    out->clear();
    for (p++; *p && *p != '"'; p++) {
        if (*p == '\\' && p[1]) p++;
        out->push_back(*p);
    }
    // Text that ends before the closing quote does not count as a value, so an answer cut off in
    // the middle of a string yields nothing usable from it.
    return *p == '"';
}

// The key is passed with its own quotes, so the search for the value's opening quote begins behind
// the key's closing one.
static bool next_quoted_after(const char* text, const char* key, std::string* out) {
    const char* k = std::strstr(text, key);
    if (!k) return false;
    const char* open = std::strchr(k + std::strlen(key), '"');
    return open && quoted_value_after(open, out);
}

// The structural character at text[*i] ('{', '}' or 0 for anything else), stepping over strings
// and their escapes so that braces inside them do not count.
static char json_structure_at(const char* text, size_t* i, bool* in_string) {
    const char c = text[*i];
    if (*in_string) {
        // Stepping over the escaped character keeps an escaped quote from ending the string. The
        // test of the next character keeps the index from passing the terminator.
        if (c == '\\' && text[*i + 1]) ++*i;
        else if (c == '"') *in_string = false;
        return 0;
    }
    if (c == '"') *in_string = true;
    return c == '{' || c == '}' ? c : 0;
}

// The range [start, end) of the innermost JSON object around offset pos.
static bool enclosing_object(const char* text, size_t pos, size_t* start, size_t* end) {
    // The stack holds the offsets of the objects still open before pos. For {"a":{"name":1}} and
    // pos 6 it holds 0 and 5, so the range starts at 5 and the second pass ends it at 15, just
    // behind the inner brace.
    size_t stack[64];
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < pos && text[i]; i++) {
        const char c = json_structure_at(text, &i, &in_string);
        if (c == '{') {
            // Deeper levels are counted but not stored, so closing braces still pair up. The
            // result is refused only if pos itself lies more than 64 objects deep.
            if (depth < 64) stack[depth] = i;
            depth++;
        } else if (c == '}' && depth > 0) {
            depth--;
        }
    }
    if (depth <= 0 || depth > 64) return false;
    *start = stack[depth - 1];
    // The second pass starts again at the opening brace, which is outside any string, so the
    // string state is reset along with the level.
    int level = 0;
    in_string = false;
    for (size_t i = *start; text[i]; i++) {
        const char c = json_structure_at(text, &i, &in_string);
        if (c == '{') {
            level++;
        } else if (c == '}' && --level == 0) {
            *end = i + 1;
            return true;
        }
    }
    return false;
}

// Finds the entry whose "name" equals the asset, then looks for "digest" only within that entry's
// object, so another asset's digest cannot be taken. The buffer needs 65 bytes, for 64 hex digits
// and the terminator, and its content counts only when the result is true.
bool toolchain_release_asset_digest(const char* answer, const char* asset, char* out, size_t size) {
    if (!answer || !asset || !out || size < 65) return false;
    out[0] = 0;
    for (const char* k = std::strstr(answer, "\"name\""); k; k = std::strstr(k + 6, "\"name\"")) {
        std::string name;
        // The release itself and its other assets may carry "name" keys too, so a different or
        // non-string value only moves the search on.
        if (!quoted_value_after(k + 6, &name) || name != asset) continue;
        size_t start = 0, end = 0;
        if (!enclosing_object(answer, size_t(k - answer), &start, &end)) return false;
        const std::string object(answer + start, end - start);
        std::string digest;
        const char* d = std::strstr(object.c_str(), "\"digest\"");
        // The accepted text is exactly 71 characters long: the 7 of "sha256:" and 64 hex digits. A
        // missing digest or another algorithm fails instead of falling back to an unchecked
        // download.
        if (!d || !quoted_value_after(d + 8, &digest) || digest.size() != 7 + 64 || digest.compare(0, 7, "sha256:"))
            return false;
        for (size_t i = 0; i < 64; i++) {
            // Lower case matters because the caller compares this text byte by byte with the
            // output of file_sha256_hex, which prints lower-case digits.
            const char c = char(std::tolower(static_cast<unsigned char>(digest[7 + i])));
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            out[i] = c;
        }
        out[64] = 0;
        return true;
    }
    return false;
}

// A tag goes into a download address: only characters that cannot change its meaning.
static bool tag_is_plain(const std::string& tag) {
    if (tag.empty() || tag == "." || tag == "..") return false;
    for (char c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != '+') return false;
    return true;
}

static std::string release_api_url() {
    return std::string(s_release.api_base) + "/repos/" + s_release.repository + "/releases/latest";
}

// The release API's answer for the latest release, at most cap - 1 bytes.
static bool fetch_release_answer(char* out, size_t cap) {
    const std::string url = release_api_url();
    // The -q option has to come first for curl to skip the user's configuration file. With -f an
    // HTTP error gives a failing exit code, so an error page is not taken for a release answer.
    const char* argv[] = {"curl", "-q", "-sS", "-f", "-L", "--proto", "=http,https", "--connect-timeout", "5",
                          "--max-time", "15", "-A", kUserAgent, "-H", "Accept: application/vnd.github+json",
                          url.c_str(), nullptr};
    return codegen_run_capture(argv, out, cap) == 0 && out[0];
}

// Asks the API first and, if that fails, reads the version from where the web page for the latest
// release redirects. Returns 1 only when some text was found; on failure the output is an empty
// string.
int host_remote_toolchain_version(char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    char answer[8192];
    std::string version;
    if (fetch_release_answer(answer, sizeof answer)) {
        next_quoted_after(answer, "\"tag_name\"", &version);
    } else {
        const std::string page = std::string(s_release.web_base) + "/" + s_release.repository + "/releases/latest";
        // Only headers are requested and thrown away; the captured text is the final address after
        // redirects. An address ending in "/releases/tag/v1.0.14" gives "v1.0.14".
        const char* argv[] = {"curl", "-q", "-sS", "-L", "-I", "--proto", "=http,https", "--connect-timeout", "5",
                              "--max-time", "15", "-A", kUserAgent, "-o", "/dev/null", "-w", "%{url_effective}",
                              page.c_str(), nullptr};
        codegen_run_capture(argv, answer, sizeof answer);
        if (const char* tag = std::strstr(answer, "/releases/tag/")) {
            tag += 14;
            // The tag ends at a query, a fragment, a quote or white space, so nothing that follows
            // it in the address becomes part of the version.
            const size_t n = std::strcspn(tag, "\"\r\n \t#'?");
            version.assign(tag, n);
        }
    }
    codegen_copy_cut(out, size, version.c_str());
    return out[0] ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Unpacking
 * ------------------------------------------------------------------------------------------- */

// An archive member name that stays below the folder it is unpacked into: relative, with no ".."
// element (either slash counts as a separator, as unzip treats DOS archives).
static bool member_name_is_safe(const std::string& name) {
    if (name.empty()) return true;
    if (name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    // Each pass tests one path element, so "a/../b" is refused while "a..b/c" passes, because only
    // an element that is exactly two dots climbs. The last pass sets start to size + 1, which ends
    // the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// 1 listed and every name safe, 0 not this kind of archive, -1 a name would escape.
static int list_members(const char* const* argv) {
    std::unique_ptr<char[]> listing(new char[kListingCap]);
    if (codegen_run_capture(argv, listing.get(), kListingCap) != 0) return 0;
    // A listing that fills the buffer may have been cut, and the names behind the cut would go
    // unchecked. Returning -1 rather than 0 also keeps the caller from trying the archive as
    // another format.
    if (std::strlen(listing.get()) + 1 >= kListingCap) return -1;  // too long to check: refuse
    const char* p = listing.get();
    while (*p) {
        const char* nl = std::strchr(p, '\n');
        std::string name = nl ? std::string(p, size_t(nl - p)) : std::string(p);
        // A listing with CR LF line ends would otherwise leave the carriage return in the name,
        // and a final ".." element would no longer compare equal.
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (!member_name_is_safe(name)) return -1;
        if (!nl) break;
        p = nl + 1;
    }
    return 1;
}

// Every link unpacked into root must point inside root.
static bool links_stay_inside(const fs::path& root) {
    std::error_code ec;
    const fs::path base = root.lexically_normal();
    // The iterator does not follow directory links by default, so the walk stays in the unpacked
    // tree. An error ends the loop and makes the final result false.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec || target.is_absolute()) return false;
        // The target is resolved as text from the link's own folder, so it need not exist. A link
        // root/lib/x to "../bin/y" gives "bin/y" and passes; one to "../../y" gives "../y" and is
        // refused.
        const fs::path rel = (it->path().parent_path() / target).lexically_normal().lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..") return false;
    }
    return !ec;
}

// kUnpackEscapes also covers a listing too long to check and a link check that ended in an error.
// It is kept apart from kUnpackFailed so that the user is told why the archive was refused.
enum UnpackResult { kUnpacked, kUnpackFailed, kUnpackEscapes };

// Tries unzip first and tar second, each only after its own listing has passed. The tools decide
// the format, not the file's extension, so a tar archive can be installed under any name.
static UnpackResult unpack_archive(const char* archive, const char* staging) {
    const char* zip_list[] = {"unzip", "-Z1", archive, nullptr};
    const char* tar_list[] = {"tar", "-tf", archive, nullptr};
    int listed = list_members(zip_list);
    bool unpacked = false;
    if (listed > 0) {
        const char* argv[] = {"unzip", "-q", "-o", archive, "-d", staging, nullptr};
        unpacked = codegen_run_quiet(argv, nullptr) == 0;
    }
    // Tar gets its turn when unzip cannot list the archive or lists it but fails to unpack it. An
    // unsafe name (-1) skips this branch, so a refused archive is not given a second try.
    if (listed == 0 || (listed > 0 && !unpacked)) {
        listed = list_members(tar_list);
        if (listed > 0) {
            const char* argv[] = {"tar", "-xf", archive, "-C", staging, "--no-same-owner", nullptr};
            unpacked = codegen_run_quiet(argv, nullptr) == 0;
        }
    }
    if (listed < 0) return kUnpackEscapes;
    if (!unpacked) return kUnpackFailed;
    // Links can be judged only once they are on disk, since the listings show names but not where
    // links lead. The caller deletes the staging folder on every result but kUnpacked.
    return links_stay_inside(fs::path(staging)) ? kUnpacked : kUnpackEscapes;
}

/* ---------------------------------------------------------------------------------------------
 * Installing
 * ------------------------------------------------------------------------------------------- */

void toolchain_install_dir_name(const char* version, char* out, size_t size) {
    if (!out || size == 0) return;
    std::string name = version ? version : "";
    if (name.size() > 63) name.resize(63);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') c = '_';
    // "latest" is taken by the pointer to the current pack, and "." and ".." would name the cache
    // root or its parent, which the install would then delete and replace. These and an empty
    // version become "offline".
    if (name.empty() || name == "latest" || name == "." || name == "..") name = "offline";
    codegen_copy_cut(out, size, name.c_str());
}

// Compares the files behind the paths, following links, so a link and its target count as the
// same. A path that does not exist gives false.
static bool same_file(const char* a, const char* b) {
    std::error_code ec;
    return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

// A rename fails across file systems, so the tree is then copied. The source is deleted only after
// a complete copy, and a partial copy is removed, so failure leaves the source in place.
static bool move_tree(const char* from, const char* to) {
    if (rename(from, to) == 0) return true;
    if (!codegen_copy_tree(from, to)) {
        codegen_remove_tree(to);
        return false;
    }
    codegen_remove_tree(from);
    return true;
}

// Makes this pack the one the search finds first, by entering it as the generator-reported bin, in
// both variables and in the project stamp, and only then resolves and tests it. None of this is
// undone on failure; a later call with another root overwrites it.
static bool pack_bin_runs(const char* root) {
    char bin[CODEGEN_BIN_CAP + 8];
    if (!codegen_path_join(bin, sizeof bin, root, "bin")) return false;
    codegen_copy(g_codegen_host.generator_bin, sizeof g_codegen_host.generator_bin, bin);
    codegen_env_set("VINTARO_TOOLCHAIN_DIR", root);
    codegen_env_set("KROVANETH_TOOLCHAIN_DIR", root);
    toolchain_stamp_write(bin);
    toolchain_resolve_and_activate();
    const char* argv[] = {g_codegen_host.cmake, "--version", nullptr};
    // The version call alone shows only that cmake starts. The health test adds clang and a real
    // link with lld, so a pack with a broken linker is not accepted.
    return find_cmake() && codegen_is_file(g_codegen_host.cmake) && codegen_run_quiet(argv, nullptr) == 0 &&
           toolchain_bin_is_healthy(bin);
}

int activate_installed_pack_root(const char* path) {
    char root[CODEGEN_BIN_CAP];
    return unwrap_toolchain_pack_root(path, root, sizeof root) && pack_bin_runs(root) ? 1 : 0;
}

// Points the cache's "latest" at the installed pack, by link or else by copy.
static void point_latest_at(const char* cache_root, const char* pack) {
    char latest[CODEGEN_BIN_CAP + 8], current[CODEGEN_BIN_CAP];
    if (!codegen_path_join(latest, sizeof latest, cache_root, "latest")) return;
    // A link that already leads to this pack is left alone. A "latest" that is a copy is a
    // different directory, so it is replaced even when its content is the same.
    if (unwrap_toolchain_pack_root(latest, current, sizeof current) && same_file(current, pack)) return;
    // The old entry has to go first because symlink fails when the name already exists.
    codegen_remove_tree(latest);
    if (symlink(pack, latest) != 0) codegen_copy_tree(pack, latest);
}

// The project's "toolchain" links to the pack unless it already leads to one or is a directory.
static void point_project_at(const char* pack) {
    char link[CODEGEN_BIN_CAP], found[CODEGEN_BIN_CAP], bin[CODEGEN_BIN_CAP + 8];
    if (!g_codegen_host.project_root[0]) return;
    // A real directory is left alone even when it holds no pack, since it may contain the
    // project's own files. What gets replaced is a missing entry, a dangling link or a plain file.
    if (codegen_path_join(link, sizeof link, g_codegen_host.project_root, "toolchain") &&
        !unwrap_toolchain_pack_root(link, found, sizeof found) && !codegen_is_dir(link)) {
        codegen_remove_tree(link);
        symlink(pack, link);
    }
    if (codegen_path_join(bin, sizeof bin, pack, "bin")) toolchain_stamp_write(bin);
}

static bool path_inside(const fs::path& inner, const fs::path& outer) {
    // Compares the written paths without following links. Equal paths give "." and so count as
    // inside; a sibling gives a path that begins with "..".
    const fs::path rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// An install this code made: a directory (never a link) that is itself a pack root with the
// pack's version file, as a move of a pack root into the cache leaves it. Anything else in the
// cache root (a user's folder, a link) is not ours to remove.
static bool is_our_install(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) return false;
    char root[CODEGEN_BIN_CAP];
    // Unwrapping also accepts a folder that merely holds a pack one level down and returns the
    // inner path. Comparing the result with the entry rules out such a folder, which may contain
    // other things as well.
    return unwrap_toolchain_pack_root(entry.path().c_str(), root, sizeof root) && entry.path() == fs::path(root) &&
           fs::is_regular_file(entry.path() / "vintaro-toolchain.json", ec);
}

// Removes every other install of the cache root (hidden entries and "latest" stay).
static void remove_older_installs(const char* cache_root, const char* installed) {
    std::error_code ec;
    const fs::path keep(installed);
    for (fs::directory_iterator it(cache_root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || name == "latest") continue;
        if (!is_our_install(*it)) continue;
        // Testing both directions spares the new install itself, a folder that contains it and
        // anything inside it. With 1.0.14 installed, a sibling pack 1.0.13 passes neither test and
        // is removed.
        if (path_inside(keep, it->path()) || path_inside(it->path(), keep)) continue;
        codegen_remove_tree(it->path().c_str());
    }
}

int host_install_toolchain_from_zip(const char* archive, CodegenProgressFn progress, void* context, char* error,
                                    size_t error_size) {
    char cache_root[CODEGEN_BIN_CAP], staging[CODEGEN_BIN_CAP], parent[CODEGEN_BIN_CAP];
    if (!toolchain_preferred_cache_root(cache_root, sizeof cache_root)) {
        codegen_error(error, error_size, "Cannot resolve shared toolchain directory.");
        return 0;
    }
    std::error_code ec;
    fs::create_directories(cache_root, ec);
    // Staging inside the cache root normally lets the final move be a plain rename. The leading
    // dot hides the folder from the pack search and from remove_older_installs.
    if (!codegen_path_join(staging, sizeof staging, cache_root, ".staging-host")) {
        codegen_error(error, error_size, "Staging path too long.");
        return 0;
    }
    codegen_progress(progress, context, "Extracting portable cmake/clang…", 0.45f);
    if (!codegen_is_file(archive)) {
        codegen_error(error, error_size, "Toolchain zip not found: %s", archive ? archive : "");
        return 0;
    }
    if (!codegen_parent_dir(staging, parent, sizeof parent)) {
        codegen_error(error, error_size, "Bad extract destination.");
        return 0;
    }
    fs::create_directories(parent, ec);
    // An interrupted install can leave files here, and without this step they would be mixed into
    // the new pack.
    codegen_remove_tree(staging);
    fs::create_directories(staging, ec);

    const UnpackResult unpacked = unpack_archive(archive, staging);
    if (unpacked != kUnpacked) {
        codegen_remove_tree(staging);
        codegen_error(error, error_size, "%s",
                      unpacked == kUnpackEscapes
                          ? "Toolchain zip has entries that point outside its folder; nothing was installed."
                          : "Failed to extract toolchain zip.");
        return 0;
    }
    char found_bin[CODEGEN_BIN_CAP], pack[CODEGEN_BIN_CAP];
    if (!resolve_toolchain_bin_under(staging, found_bin, sizeof found_bin)) {
        codegen_remove_tree(staging);
        codegen_error(error, error_size, "Toolchain zip missing bin/cmake.");
        return 0;
    }
    if (!unwrap_toolchain_pack_root(staging, pack, sizeof pack)) {
        codegen_remove_tree(staging);
        codegen_error(error, error_size, "Extracted toolchain but cmake was not found.");
        return 0;
    }

    // The version starts out empty, so a pack without a version file, or with one that cannot be
    // read, is installed under "offline".
    char version_file[CODEGEN_BIN_CAP + 32], version[TOOLCHAIN_VERSION_CAP] = "", dir_name[TOOLCHAIN_VERSION_CAP];
    char installed[CODEGEN_BIN_CAP];
    if (codegen_path_join(version_file, sizeof version_file, pack, "vintaro-toolchain.json"))
        codegen_read_version_file(version_file, 2047, version, sizeof version);
    toolchain_install_dir_name(version, dir_name, sizeof dir_name);
    if (!codegen_path_join(installed, sizeof installed, cache_root, dir_name)) {
        codegen_remove_tree(staging);
        codegen_error(error, error_size, "Install path too long.");
        return 0;
    }
    codegen_progress(progress, context, "Installing into shared toolchain cache…", 0.70f);
    // Reinstalling the same version finds its old directory here, and a rename onto a directory
    // that is not empty fails.
    codegen_remove_tree(installed);
    const bool moved = move_tree(pack, installed);
    // The pack may lie one level down in the archive, in which case the move leaves the staging
    // folder and its other content behind. When the pack was the staging folder itself, the rename
    // has already taken it away.
    codegen_remove_tree(staging);
    char installed_root[CODEGEN_BIN_CAP];
    if (!moved || !unwrap_toolchain_pack_root(installed, installed_root, sizeof installed_root)) {
        codegen_error(error, error_size, "Installed toolchain missing bin/cmake.");
        return 0;
    }
    // This comes before activation because the activation below falls back to "latest" when the
    // version directory does not work.
    point_latest_at(cache_root, installed_root);

    codegen_progress(progress, context, "Activating toolchain…", 0.85f);
    point_project_at(installed_root);
    char latest[CODEGEN_BIN_CAP + 8];
    if (!activate_installed_pack_root(installed_root) &&
        !(codegen_path_join(latest, sizeof latest, cache_root, "latest") && activate_installed_pack_root(latest))) {
        codegen_error(error, error_size,
                      "Extracted toolchain but cmake.exe is missing or will not run (bin\\cmake.exe --version failed).");
        return 0;
    }
    codegen_progress(progress, context, "Removing older toolchain installs…", 0.92f);
    // Pruning waits until the new pack has activated, so a pack that does not run leaves the
    // installs of other versions in place. It covers "offline" as well when that is a pack
    // directory of its own.
    if (path_inside(fs::path(installed_root), fs::path(cache_root))) remove_older_installs(cache_root, installed_root);
    return 1;
}

/* ---------------------------------------------------------------------------------------------
 * Downloading
 * ------------------------------------------------------------------------------------------- */

static bool file_sha256_hex(const char* path, char out[65]) {
    FILE* f = user_file_fopen(path);
    if (!f) return false;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) psx_sha256_update(&ctx, chunk, n);
    // A read error ends the loop just like the end of the file, so it is checked separately;
    // otherwise the hash of a partial file would be reported as good.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in out[64], hence the 65 bytes.
    for (int i = 0; i < 32; i++) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
    return ok;
}

// Downloads and checks the archive inside the private directory area; 1 when it may be installed.
static int download_verified_archive(const char* area, std::string* archive, char* error, size_t error_size) {
    std::unique_ptr<char[]> answer(new char[1 << 20]);
    std::string tag;
    char digest[65];
    if (!fetch_release_answer(answer.get(), size_t(1) << 20)) {
        codegen_error(error, error_size, "Toolchain release information unavailable (curl).");
        return 0;
    }
    if (!next_quoted_after(answer.get(), "\"tag_name\"", &tag) || !tag_is_plain(tag)) {
        codegen_error(error, error_size, "Toolchain release has no usable tag.");
        return 0;
    }
    if (!toolchain_release_asset_digest(answer.get(), kAsset, digest, sizeof digest)) {
        codegen_error(error, error_size, "Toolchain release publishes no SHA-256 digest for %s; nothing was installed.",
                      kAsset);
        return 0;
    }
    *archive = std::string(area) + "/" + kAsset;
    if (!codegen_is_dir(area)) {
        codegen_error(error, error_size, "Bad download destination.");
        return 0;
    }
    unlink(archive->c_str());
    // The address names the tag from the same answer as the digest instead of "latest". A release
    // published between the two requests therefore cannot pair a new file with the old digest.
    const std::string url =
        std::string(s_release.web_base) + "/" + s_release.repository + "/releases/download/" + tag + "/" + kAsset;
    const char* argv[] = {"curl", "-q", "-sS", "-f", "-L", "--proto", "=http,https", "--retry", "3", "--retry-delay",
                          "2", "--connect-timeout", "10", "-A", kUserAgent, "-o", archive->c_str(), url.c_str(),
                          nullptr};
    if (codegen_run_quiet(argv, nullptr) != 0 || !codegen_is_file(archive->c_str())) {
        codegen_error(error, error_size, "Toolchain download failed (curl).");
        return 0;
    }
    char actual[65];
    if (!file_sha256_hex(archive->c_str(), actual) || std::strcmp(actual, digest) != 0) {
        codegen_error(error, error_size,
                      "Toolchain download does not match its published SHA-256 digest; nothing was installed.");
        return 0;
    }
    return 1;
}

// mkdtemp replaces the X characters in place, so the name must be a writable array, and creates
// the directory for this user only. It is removed after success and failure alike, since the
// install has by then unpacked the archive elsewhere.
int host_download_and_install_toolchain(CodegenProgressFn progress, void* context, char* error, size_t error_size) {
    char area[] = "/tmp/krovaneth-tc-XXXXXX";
    if (!mkdtemp(area)) {
        codegen_error(error, error_size, "Bad download destination.");
        return 0;
    }
    codegen_progress(progress, context, "Downloading portable cmake/clang…", 0.10f);
    std::string archive;
    int ok = download_verified_archive(area, &archive, error, error_size);
    if (ok) ok = host_install_toolchain_from_zip(archive.c_str(), progress, context, error, error_size);
    codegen_remove_tree(area);
    return ok;
}

/* ---------------------------------------------------------------------------------------------
 * Ensuring and updating
 * ------------------------------------------------------------------------------------------- */

static const char* min_version_hint(void) {
    return toolchain_min_version_disabled() ? "" : " (or is below VINTARO_TOOLCHAIN_MIN_VERSION)";
}

// The order matters: broken "latest" entries, the stamp and the remembered bin directories go
// first, because the search would otherwise meet them before a working pack in the cache.
static void repair_and_resolve(void) {
    heal_broken_toolchain_pointers();
    toolchain_stamp_clear();
    toolchain_forget_active();
    toolchain_resolve_and_activate();
}

// Mode 2 installs even when a ready pack exists, mode 1 allows a download when none is ready, and
// other modes then need a zip. A given zip takes precedence over downloading in every mode.
// Returns 1 only when the pack found at the end passes host_portable_cmake_ready.
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* error, size_t error_size,
                                        CodegenProgressFn progress, void* context) {
    if (!g_codegen_host.project_root[0]) {
        codegen_error(error, error_size, "Project root is not available.");
        return 0;
    }
    migrate_legacy_krovaneth_toolchain();
    toolchain_resolve_and_activate();
    const bool have_zip = zip && zip[0];
    if (mode != 2) {
        if (host_portable_cmake_ready()) return 1;
        codegen_progress(progress, context, "Repairing broken toolchain cache if needed…", 0.03f);
        repair_and_resolve();
        if (host_portable_cmake_ready()) return 1;
        if (!have_zip && mode != 1) {
            codegen_error(error, error_size,
                          "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                          "VINTARO_TOOLCHAIN_DIR.");
            return 0;
        }
    } else {
        codegen_progress(progress, context, "Preparing toolchain update…", 0.03f);
        repair_and_resolve();
    }
    if (have_zip) {
        codegen_progress(progress, context, "Installing toolchain from zip…", 0.05f);
        if (!host_install_toolchain_from_zip(zip, progress, context, error, error_size)) return 0;
        // The install proves that the pack runs but not that it is new enough. With the default
        // minimum of 1.0.14, a working 1.0.9 pack installs and still ends in the error below,
        // which is why the hint mentions the minimum.
        if (host_portable_cmake_ready()) return 1;
        codegen_error(error, error_size,
                      "Toolchain zip installed but cmake will not run%s. Try Unblock on the zip, or set "
                      "VINTARO_TOOLCHAIN_DIR to a pack whose bin\\cmake.exe passes --version.",
                      min_version_hint());
        return 0;
    }
    codegen_progress(progress, context, mode == 2 ? "Downloading toolchain update…" : "Downloading latest portable cmake/clang…",
                     0.05f);
    if (!host_download_and_install_toolchain(progress, context, error, error_size)) return 0;
    if (host_portable_cmake_ready()) return 1;
    codegen_error(error, error_size,
                  "Downloaded toolchain is present but cmake will not run%s. Check "
                  "%%LOCALAPPDATA%%\\vintaro\\toolchains\\cmake-clang-v1\\<tag>\\bin\\cmake.exe --version, or set "
                  "VINTARO_TOOLCHAIN_DIR.",
                  min_version_hint());
    return 0;
}

// Both outputs are emptied before any early return, so the caller does not read old text. An
// unknown version on either side means no update: local "1.0.9" and remote "v1.0.14" give 1, while
// equal versions or a newer local one give 0.
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size) {
    if (local && local_size) local[0] = 0;
    if (remote && remote_size) remote[0] = 0;
    if (codegen_env_on("VINTARO_TOOLCHAIN_SKIP_UPDATE") || !g_codegen_host.project_root[0]) return 0;
    migrate_legacy_krovaneth_toolchain();
    host_local_toolchain_version(local, local_size);
    host_remote_toolchain_version(remote, remote_size);
    return local && remote && local[0] && remote[0] && version_cmp(local, remote) < 0 ? 1 : 0;
}
