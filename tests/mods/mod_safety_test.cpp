// Hostile and broken input to the mod packages, and the honest failures that follow: one row per
// case, each on a store of its own. Versions that are not one plain name are refused by the
// reader and nothing is written outside the store; versions the scan passes over are named and
// explained; the program's folder is its own, not the working folder; an uninitialised runtime
// refuses to pretend; ZIP64 and folders are refused by name; a plan refused at the entry point
// stops its disc and plugins; a store that cannot be written costs nothing while nothing is
// selected; a selection outlives a manifest that cannot be read; and files written before all
// this still load. One row starts the runtime itself, for the start-up's own lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "mods/mod_derived_disc.h"
#include "mods/mod_packages_state.h"
#include "mods/mod_plugins.h"
#include "tests/mods/mod_runtime_fixtures.h"
#include "tests/support/child_output.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/scoped_env.h"
#include "tests/support/zip_writer.h"

namespace mod_safety_test {

namespace fs = std::filesystem;
using namespace mod_runtime_fixtures;
namespace store = mod_store_fixtures;

// Drives the mod package code with bad input from a table of rows, run one after another by a
// single test, while a second test starts the real runtime as a child process. Rows write
// manifests, archives and selection files into a fresh store, then call the package manager
// directly or take the runtime through its start-up order: initialise, commit, turn on disc
// patches, dispatch at the entry point. They check results by error text, captured stderr and the
// files left on disk. The fixture resets the shared runtime state around a row, but not emulated
// memory, registered plugins or the vblank counter, so rows that use those set them up themselves.
const fs::path kBuild = fs::path(PSX_TOOLS_DIR) / "..";

// Holds just the top-level keys, which TOML needs before any table, so callers can append tables
// to it. The values are pasted in unescaped.
std::string header(const std::string& id, const std::string& version) {
    return "format_version = 5\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n";
}

// The target matches any game and carries no disc or executable hash, so a package made with it
// does not depend on the fixture's files. It declares no features.
std::string legacy(const std::string& id, const std::string& version) {
    return header(id, version) + "[[target]]\ngame_id = \"*\"\n";
}

// Every regular file under `top`, as paths.
std::vector<fs::path> files_under(const fs::path& top) {
    // Folders are left out, so an empty stray folder has to be checked for separately, as the
    // archive row does.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

// Searching backwards from position 0 can match at the very start and nowhere else, so the rest of
// the text is not scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A failed ASSERT inside `run` returns from that lambda alone, so the rows after it still run.
// `name` goes into the failure trace, which is how a failure is tied to its row.
struct Row {
    const char* name;
    std::function<void(ModRuntimeStore&)> run;
};

// The plugin callback takes no argument, so its count has to live outside the row. It keeps its
// value between rows and must be zeroed before use.
int s_vblank_calls = 0;
void count_vblank(void) { s_vblank_calls++; }

const Row kRows[] = {
    {"127.1 versions that are not one plain name are refused by the reader",
     [](ModRuntimeStore& s) {
         const struct {
             std::string version_toml;  // as written in the manifest
             bool ok;
         } cases[] = {
             {"1.0.0-x/../../outside", false}, {"1.0.0-a\\u0000b", false}, {"1.0.0-a\\u0001", false},
             {"1.0.0-a\\u007f", false},        {"1.0.0-a..b", false},      {"1.0.0-a\\\\b", false},
             {"", false},                      {"1.0.0-rc.1", true},       {"1.0.0-", true},
         };
         for (const auto& c : cases) {
             // The manifest lies outside the store's package layout, so the result depends on the
             // reader alone and not on a match between folder and version. The same file is
             // rewritten for the next case.
             const fs::path path = s.dir.path() / "m.toml";
             store::write_text(path, "format_version = 5\nid = \"p\"\nversion = \"" + c.version_toml +
                                  "\"\nname = \"P\"\n[[target]]\ngame_id = \"*\"\n");
             ModPackage package;
             std::string error;
             EXPECT_EQ(ModPackageManager::read_manifest(path, package, &error), c.ok) << c.version_toml;
             if (!c.ok) {
                 EXPECT_EQ(error, path.native() + ": invalid semantic version") << c.version_toml;
             }
         }
     }},
    {"127.1 an archive naming a version outside the store writes nothing outside it",
     [](ModRuntimeStore& s) {
         ModPackageManager manager(s.root);
         // Installs 1.0.0-x first so that its folder exists. A path such as
         // packages/p/1.0.0-x/../../../outside can be resolved by the system just when 1.0.0-x is
         // there to step out of; without this install the hostile archive could fail merely for
         // want of that folder.
         const fs::path first = s.dir.write_file("first.zip", zip_fixture_build({{"manifest.toml", legacy("p", "1.0.0-x")}}));
         std::string id, version, error;
         ASSERT_TRUE(manager.install_archive(first, &id, &version, &error)) << error;
         // Joined to packages/p, this version climbs from 1.0.0-x to p, to packages, to the store
         // root, and ends at "outside" under the root. The payload gives the archive a second file
         // that the walk below would find there.
         const fs::path hostile = s.dir.write_file(
             "hostile.zip", zip_fixture_build({{"manifest.toml", legacy("p", "1.0.0-x/../../../outside")},
                                               {"payload.bin", "x"}}));
         EXPECT_FALSE(manager.install_archive(hostile, &id, &version, &error));
         // The reader puts the manifest's path at the front of its error, so this prefix shows
         // that the manifest was refused while still in the staging folder, before anything moved
         // into packages.
         EXPECT_TRUE(starts_with(error, (s.root / ".staging").string())) << error;
         EXPECT_NE(error.find(": invalid semantic version"), std::string::npos) << error;
         for (const fs::path& file : files_under(s.dir.path())) {
             const bool ours = file.parent_path() == s.dir.path();  // the archives and the fixture's own
             // The closing slash makes this a folder match: a file in a sibling such as 1.0.0-xy
             // would not pass as part of 1.0.0-x.
             EXPECT_TRUE(ours || starts_with(file.string(), (s.root / "packages" / "p" / "1.0.0-x").string() + "/"))
                 << file;
         }
         EXPECT_FALSE(fs::exists(s.dir.path() / "outside"));
         // `is_empty` throws if the path does not exist, so this asks for a staging folder that is
         // still there but holds nothing after one install that worked and one that failed.
         EXPECT_TRUE(fs::is_empty(s.root / ".staging"));
     }},
    {"127.2 one misnamed version folder is skipped with one line, the rest of the store stays",
     [](ModRuntimeStore& s) {
         mod_store_fixtures::write_version(s.root, "good", "1.0.0", legacy("good", "1.0.0"));
         // The folder says 1.0.0 and the manifest 1.0.1. The manifest is valid by itself, so the
         // scan can find the fault just by comparing it with its path.
         const fs::path misnamed = mod_store_fixtures::write_version(s.root, "bad", "1.0.0", legacy("bad", "1.0.1"));
         // The line is printed during initialisation, so capture has to start before it. Comparing
         // the whole of stderr also shows that the good package adds no line.
         testing::internal::CaptureStderr();
         std::string error;
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         EXPECT_EQ(testing::internal::GetCapturedStderr(),
                   "krovaneth: mod package skipped: package path does not match manifest id/version: " +
                       misnamed.string() + "\n");
         EXPECT_EQ(mod_runtime_state().manager.packages.count("good"), 1u);
         EXPECT_EQ(mod_runtime_state().manager.packages.count("bad"), 0u);
     }},
    {"127.3 the program's folder comes from the running file, never the working folder",
     [](ModRuntimeStore& s) {
         const fs::path running = fs::canonical("/proc/self/exe");
         const fs::path link = s.dir.path() / "game-bin";
         fs::create_symlink(running, link);
         store::write_text(s.dir.path() / "impostor", "#!/bin/sh\n");
         // The working folder now holds a link to this program and an unrelated file, so an answer
         // taken from the working folder would differ from the running file's own folder.
         const ScopedWorkingDir cwd(s.dir.path());
         EXPECT_EQ(mod_program_directory(running.filename().c_str()), running.parent_path()) << "a bare name";
         // A name without a slash is not treated as a path, even though a file of that name is
         // here. The same name with "./" in front, below, is.
         EXPECT_EQ(mod_program_directory("game-bin"), running.parent_path()) << "a bare name found in this folder";
         EXPECT_EQ(mod_program_directory(nullptr), running.parent_path());
         // A path that leads to the running file keeps its own folder, with the link left
         // unresolved, so a store placed beside a link is the one used. The runtime test at the
         // end of this file depends on this. A path leading to some other file falls back to the
         // running file's folder.
         EXPECT_EQ(mod_program_directory(link.c_str()), s.dir.path()) << "a link to the program keeps its folder";
         EXPECT_EQ(mod_program_directory("./game-bin"), s.dir.path());
         EXPECT_EQ(mod_program_directory("./impostor"), running.parent_path()) << "a path to another file";
     }},
    {"127.4 131.6 every skipped manifest is named; a selected one that cannot be read says why",
     [](ModRuntimeStore& s) {
         mod_store_fixtures::write_version(s.root, "good", "1.0.0", legacy("good", "1.0.0"));
         // This manifest has nothing but its format version, so it cannot be read, yet it is the
         // version selected below. The readable 1.0.0 of the same package must not be used in its
         // place.
         const fs::path broken = mod_store_fixtures::write_version(s.root, "sel", "2.0.0", "format_version = 5\n");
         mod_store_fixtures::write_version(s.root, "sel", "1.0.0", legacy("sel", "1.0.0"));
         const fs::path folder = s.root / "packages" / "dir" / "1.0.0" / "manifest.toml";
         // Creates a folder where the manifest file should be, the second thing the scan has to
         // skip and name.
         fs::create_directories(folder);
         s.state("[[package]]\nid = \"sel\"\nversion = \"2.0.0\"\nenabled = true\n");
         testing::internal::CaptureStderr();
         std::string error;
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         const std::string lines = testing::internal::GetCapturedStderr();
         EXPECT_NE(lines.find("krovaneth: mod package skipped: " + folder.string() + ": is a directory, not a file\n"),
                   std::string::npos) << lines;
         EXPECT_NE(lines.find("krovaneth: mod package skipped: " + broken.string() + ": "), std::string::npos) << lines;
         // Two skipped manifests give two lines; the readable versions of "good" and "sel" add
         // none.
         EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
         // Unreadable manifests do not fail initialisation. The commit fails because one of them
         // is selected.
         EXPECT_FALSE(mod_runtime_commit(s.disc, &error));
         EXPECT_TRUE(starts_with(error, "selected package/version cannot be read: " + broken.string() + ": ")) << error;
     }},
    {"127.5 an uninitialised runtime refuses commits with its reason",
     [](ModRuntimeStore& s) {
         std::string error;
         // The fixture has just put the state back to its default and nothing has been
         // initialised, hence "not started". After the failed initialisation below, the same call
         // gives that failure's reason instead.
         EXPECT_FALSE(mod_runtime_commit(s.disc, &error));
         EXPECT_EQ(error, "mods are unavailable: not started");
         store::write_text(s.root / "state.toml", "format_version = 3\n");
         ASSERT_FALSE(s.initialize(0x80010000, &error));
         const std::string reason = (s.root / "state.toml").string() + ": unsupported state format_version";
         EXPECT_EQ(error, reason);
         EXPECT_FALSE(mod_runtime_available());
         EXPECT_FALSE(mod_runtime_commit(s.disc, &error));
         EXPECT_EQ(error, "mods are unavailable: " + reason);
         // With a null error pointer the caller gets no text back, so the reason is checked in the
         // shared state's `provider_error`.
         EXPECT_FALSE(mod_runtime_require_available(nullptr));
         EXPECT_EQ(mod_runtime_state().provider_error, "mods are unavailable: " + reason);
         EXPECT_EQ(store::read_text(s.root / "state.toml"), "format_version = 3\n") << "nothing saved over it";
     }},
    {"127.6 ZIP64 archives and folders are refused by name",
     [](ModRuntimeStore& s) {
         ModPackageManager manager(s.root);
         std::string error;
         EXPECT_FALSE(manager.install_archive(s.dir.path(), nullptr, nullptr, &error));
         EXPECT_EQ(error, "cannot open " + s.dir.path().string() + ": it is a folder, not a file");
         std::vector<uint8_t> zip = zip_fixture_build({{"manifest.toml", legacy("p", "1.0.0")}});
         // The end-of-central-directory record is 22 bytes when the archive has no comment, so it
         // starts 22 bytes before the end. Its directory offset field is the four bytes at 16; all
         // ones there mean that the real value is in a ZIP64 record.
         const size_t end = zip.size() - 22;
         std::vector<uint8_t> escaped = zip;
         std::memset(&escaped[end + 16], 0xFF, 4);  // the directory offset moved to a ZIP64 record
         EXPECT_FALSE(manager.install_archive(s.dir.write_file("a.zip", escaped), nullptr, nullptr, &error));
         EXPECT_EQ(error, "ZIP64 archives are not supported");
         std::vector<uint8_t> located = zip;  // a ZIP64 locator (20 bytes) just before the end record
         const uint8_t locator[20] = {0x50, 0x4b, 0x06, 0x07};
         // The locator goes after the central directory and before the end record. Nothing ahead
         // of it moves, so the stored directory offset stays right and the locator is the one
         // thing that marks the archive as ZIP64. Its bytes after the signature are zero.
         located.insert(located.begin() + long(end), locator, locator + 20);
         EXPECT_FALSE(manager.install_archive(s.dir.write_file("b.zip", located), nullptr, nullptr, &error));
         EXPECT_EQ(error, "ZIP64 archives are not supported");
         EXPECT_FALSE(fs::exists(s.root / "packages"));
     }},
    {"127.6 a plan refused at the entry point stops its plugins and its disc changes",
     [](ModRuntimeStore& s) {
         memory_init(s.dir.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)).c_str());
         const uint32_t kEntry = 0x80010000, kCode = 0x80010010;
         // The patch below expects 11 22 33 44 at this address, but memory holds 99 99 99 99. The
         // commit does not see this and succeeds; the mismatch comes out at the entry dispatch.
         for (uint32_t i = 0; i < 4; i++) psx_write_byte(kCode + i, 0x99);  // not the stock bytes
         // Registration outlives the row, so when the test is repeated in one process the id may
         // already be there; that is accepted too.
         ASSERT_TRUE(mod_register_vblank_plugin("test.safety-count", count_vblank) ||
                     mod_plugin_registered("test.safety-count"));
         // Byte 4804 of the raw image: 2 × 2352 = 4704 is the start of sector 2, and 100 is the
         // offset in it that the check on `sector` reads.
         const uint64_t disc_at = 2352 * 2 + 100;
         // One feature carries the plugin, the executable patch and the disc patch, so refusing
         // the executable patch must take the other two with it. The row writes no state.toml; the
         // feature is on by default.
         s.package("ex", s.target() + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                                      "[[plugin]]\nfeature = \"f\"\nid = \"test.safety-count\"\n"
                                      "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
                                          std::to_string(kCode) + "\nexpected = \"11223344\"\nreplace = \"aabbccdd\"\n"
                                      "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " +
                                          std::to_string(disc_at) + "\nexpected = \"" +
                                          hex_of(s.stock.data() + disc_at, 2) + "\"\nreplace = \"5a5a\"\n");
         ASSERT_EQ(s.initialize_and_commit(kEntry), "");
         mod_runtime_enable_disc_patches();
         std::vector<uint8_t> sector(s.stock.begin() + 2352 * 2, s.stock.begin() + 2352 * 3);
         mod_runtime_patch_disc_sector(2, 1, sector.data(), 2352);
         ASSERT_EQ(sector[100], 0x5A) << "patched while the plan stands";
         // This call and the patched sector above are the control: they show that plugin and disc
         // patch work before the refusal, so their absence afterwards means something.
         s_vblank_calls = 0;
         mod_runtime_on_vblank();
         ASSERT_EQ(s_vblank_calls, 1);
         testing::internal::CaptureStderr();
         mod_runtime_on_dispatch(kEntry);
         EXPECT_NE(testing::internal::GetCapturedStderr().find("booting unmodified"), std::string::npos);
         mod_runtime_on_vblank();
         EXPECT_EQ(s_vblank_calls, 1) << "no plugin call after the refusal";
         // The buffer still holds 5A 5A from the earlier patch, so it is refilled with stock bytes
         // before asking again.
         std::copy(s.stock.begin() + 2352 * 2, s.stock.begin() + 2352 * 3, sector.begin());
         mod_runtime_patch_disc_sector(2, 1, sector.data(), 2352);
         EXPECT_TRUE(std::equal(sector.begin(), sector.end(), s.stock.begin() + 2352 * 2)) << "stock sector";
     }},
    {"127.6 a derived disc under a plan refused at the entry point reads as the stock disc",
     [](ModRuntimeStore& s) {
         memory_init(s.dir.write_file("bios.bin", std::vector<uint8_t>(512 * 1024)).c_str());
         const uint32_t kEntry = 0x80010000, kCode = 0x80010010;
         for (uint32_t i = 0; i < 4; i++) psx_write_byte(kCode + i, 0x99);
         std::vector<uint8_t> out = s.stock;
         // XOR with a non-zero value changes each of these 64 bytes, 7056 to 7119, at the start of
         // sector 3. The length stays the same, so the derived image differs from the stock disc
         // in content alone.
         for (size_t i = 2352 * 3; i < 2352 * 3 + 64; i++) out[i] ^= 0x5A;
         const fs::path version_dir = s.root / "packages" / "dd" / "1.0.0";
         fs::create_directories(version_dir);
         const fs::path target_file = s.dir.write_file("target.bin", out);
         const ChildResult made = run_child(
             {"xdelta3", "-e", "-s", s.disc.string(), target_file.string(), (version_dir / "p.vcdiff").string()});
         ASSERT_EQ(made.exit_code, 0) << made.err;
         std::string patch_sha;
         ASSERT_TRUE(sha256_file(version_dir / "p.vcdiff", &patch_sha, nullptr));
         // The script hands its arguments to the xdelta3 found through PATH. It has to be made
         // executable, since it is written as plain text.
         store::write_text(s.dir.path() / "xdelta3", "#!/bin/sh\nexec xdelta3 \"$@\"\n");  // beside the store
         chmod((s.dir.path() / "xdelta3").c_str(), 0755);
         s.package("dd", s.target() + "[[patch]]\ntarget = \"main_exe\"\naddress = " + std::to_string(kCode) +
                             "\nexpected = \"11223344\"\nreplace = \"aabbccdd\"\n[[derived_disc]]\npatch = \"p.vcdiff\"\n"
                             "patch_sha256 = \"" + patch_sha + "\"\noutput_size = " + std::to_string(out.size()) +
                             "\noutput_sha256 = \"" + sha_of(out) + "\"\n");
         s.state("[[package]]\nid = \"dd\"\nenabled = true\n");
         const ScopedEnv decoder("KROVANETH_XDELTA3", "");
         testing::internal::CaptureStdout();
         // The result is kept and asserted after the capture has ended. A failed ASSERT in between
         // would leave stdout captured, and Google Test allows one stdout capture at a time.
         const std::string committed = s.initialize_and_commit(kEntry);
         testing::internal::GetCapturedStdout();
         ASSERT_EQ(committed, "");
         ASSERT_FALSE(mod_runtime_effective_disc_path().empty());
         mod_runtime_enable_disc_patches();
         // The buffer starts with the derived image's bytes, which differ from stock in the first
         // 64. After the refusal the patch call has to put the stock bytes back, not merely leave
         // the buffer alone.
         std::vector<uint8_t> sector(out.begin() + 2352 * 3, out.begin() + 2352 * 4);  // as the derived image holds it
         testing::internal::CaptureStderr();
         mod_runtime_on_dispatch(kEntry);
         EXPECT_NE(testing::internal::GetCapturedStderr().find("booting unmodified"), std::string::npos);
         mod_runtime_patch_disc_sector(3, 1, sector.data(), 2352);
         EXPECT_TRUE(std::equal(sector.begin(), sector.end(), s.stock.begin() + 2352 * 3)) << "stock sector";
     }},
    {"127.18 a store that cannot be written starts unmodified with one line while nothing is selected",
     [](ModRuntimeStore& s) {
         // A regular file as the parent makes creating the store fail with "Not a directory".
         // Unlike permission bits, this also works when the tests run as root.
         const fs::path blocker = s.dir.write_file("blocker", {'x'});
         std::string error;
         ASSERT_TRUE(mod_runtime_initialize(blocker / "mods", "GAME-00001", 0x80010000, s.exe, &error)) << error;
         testing::internal::CaptureStderr();
         EXPECT_TRUE(mod_runtime_commit(s.disc, &error)) << error;
         EXPECT_TRUE(mod_runtime_commit(s.disc, &error)) << "the launcher's commit, then start-up's";
         EXPECT_EQ(testing::internal::GetCapturedStderr(),
                   "krovaneth: mods unavailable: cannot create mods directory: Not a directory\n");
         EXPECT_TRUE(mod_runtime_effective_disc_path().empty());

         // A store whose selection file cannot be replaced (as on a full disk): with nothing
         // switched on the game starts; with a package switched on the commit fails.
         s.package("p", "[[target]]\ngame_id = \"*\"\n");
         // Initialising again moves the shared runtime state from the blocked store to the
         // fixture's own, which can be written.
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         // A file cannot be renamed over a folder, so publishing the selection fails. The folder
         // must be made after initialisation, which itself refuses a state.toml that is a folder.
         fs::create_directories(s.root / "state.toml" / "held");
         testing::internal::CaptureStderr();
         EXPECT_TRUE(mod_runtime_commit(s.disc, &error)) << error;
         EXPECT_TRUE(starts_with(testing::internal::GetCapturedStderr(),
                                 "krovaneth: mods unavailable: cannot publish state: "));
         ASSERT_TRUE(mod_runtime_state().manager.set_enabled("p", true, &error)) << error;
         EXPECT_FALSE(mod_runtime_commit(s.disc, &error));
         EXPECT_TRUE(starts_with(error, "cannot publish state: ")) << error;
     }},
    {"a store that refuses writes starts a selected plan whose state.toml would not change",
     [](ModRuntimeStore& s) {
         s.package("p", "[[target]]\ngame_id = \"*\"\n");
         s.state("[[package]]\nid = \"p\"\nenabled = true\n");
         std::string error;
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         ASSERT_TRUE(mod_runtime_commit(s.disc, &error)) << error;  // state.toml as the store writes it
         const std::string written = store::read_text(s.root / "state.toml");
         ASSERT_FALSE(mod_runtime_state().current.packages.empty());
         {
             // With this limit a rewrite of state.toml could not finish, so success shows that the
             // commit does not depend on one when the text is unchanged. The inner braces end the
             // limit before later rows write their files.
             const FileSizeLimit full_disk(1);  // no file can grow past one byte
             EXPECT_TRUE(mod_runtime_commit(s.disc, &error)) << error;
             EXPECT_FALSE(mod_runtime_state().current.packages.empty()) << "the plan is in force";
         }
         EXPECT_EQ(store::read_text(s.root / "state.toml"), written);
     }},
    {"131.6 a state.toml that is a directory is one clear reason",
     [](ModRuntimeStore& s) {
         fs::create_directories(s.root / "state.toml");
         std::string error;
         // Initialisation itself fails here, whereas a manifest that is a folder is skipped and
         // the store still loads.
         EXPECT_FALSE(s.initialize(0x80010000, &error));
         EXPECT_EQ(error, (s.root / "state.toml").string() + ": is a directory, not a file");
     }},
    {"131.7 a selection outlives a manifest that cannot be read",
     [](ModRuntimeStore& s) {
         const std::string selection = "[[package]]\nid = \"gone\"\nenabled = true\n[package.values]\nspeed = \"3\"\n"
                                       "\n[[package]]\nid = \"kept\"\nenabled = true\n";
         // The last line is a key with no value, which is not valid TOML, so the package cannot be
         // read although its folder is well formed.
         mod_store_fixtures::write_version(s.root, "gone", "1.0.0", "format_version = 5\nbroken");
         mod_store_fixtures::write_version(s.root, "kept", "1.0.0", legacy("kept", "1.0.0"));
         s.state(selection);
         testing::internal::CaptureStderr();
         std::string error;
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         testing::internal::GetCapturedStderr();
         EXPECT_FALSE(mod_runtime_commit(s.disc, &error));
         EXPECT_TRUE(starts_with(error, "selected package/version cannot be read: ")) << error;
         // Compares the whole file: a failed commit must not rewrite the selection, not even in
         // its layout.
         EXPECT_EQ(store::read_text(s.root / "state.toml"), "format_version = 2\n" + selection);
         // The user changes another package: the unreadable one keeps its switch and values.
         RuntimeMods& mods = mod_runtime_state();
         ASSERT_TRUE(mods.manager.set_enabled("kept", false, &error)) << error;
         // Saving and loading again makes the checks below cover what reached the disk, including
         // the row of a package that has no readable manifest.
         ASSERT_TRUE(mods.manager.save_state(&error)) << error;
         ASSERT_TRUE(mods.manager.load_state(&error)) << error;
         EXPECT_TRUE(mods.manager.selections["gone"].enabled);
         // Indexing with a missing key makes a default entry, so if the row were lost this would
         // compare an empty string with "3" and fail.
         EXPECT_EQ(mods.manager.selections["gone"].values["speed"], "3");
         EXPECT_FALSE(mods.manager.selections["kept"].enabled);
     }},
    {"stores and states written before these changes still load",
     [](ModRuntimeStore& s) {
         mod_store_fixtures::write_version(s.root, "old", "1.0.0-rc.1", legacy("old", "1.0.0-rc.1"));
         s.package("feat", s.target() + "[[feature]]\nid = \"f\"\nname = \"F\"\n");
         // Format 1 with bare values: the number 3 has to come back as the string "3", the form
         // that selections hold.
         mod_store_fixtures::write_text(s.root / "state.toml",
                                        "format_version = 1\n\n[[package]]\nid = \"old\"\nversion = \"1.0.0-rc.1\"\n"
                                        "enabled = true\n[package.values]\nspeed = 3\nfast = true\n");
         std::string error;
         ASSERT_TRUE(s.initialize(0x80010000, &error)) << error;
         EXPECT_TRUE(mod_runtime_state().manager.skipped.empty());
         ASSERT_NE(mod_runtime_state().manager.selected_package("old"), nullptr);
         EXPECT_EQ(mod_runtime_state().manager.selections["old"].values["speed"], "3");
         ASSERT_TRUE(mod_runtime_commit(s.disc, &error)) << error;
         // Replaces whatever the commit left with a stored sample. Loading it is all that is
         // checked, not committing it.
         store::write_text(s.root / "state.toml",
                    store::read_text(fs::path(PSX_SOURCE_DIR) / "tests/mods/golden/state_mixed.toml"));
         EXPECT_TRUE(mod_runtime_state().manager.load_state(&error)) << error;
     }},
};

TEST(ModSafety, HostileAndBrokenInputFailsHonestly) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Built inside the loop, so the previous row's store is destroyed, and the runtime state
        // reset, before the next begins. Here the name hides the namespace alias `store`.
        ModRuntimeStore store;
        row.run(store);
    }
}

// The start-up's own lines, from the runtime started as a user would through a link beside its
// store: a state.toml that is a directory is one "mods unavailable" line (no allocation failure,
// no sanitizer report), and start-up goes on to its next step (here: no BIOS, status 1).
TEST(ModSafety, TheRuntimeSaysModsAreUnavailableInOneLine) {
    TempDir dir;
    fs::create_symlink(fs::absolute(kBuild / "psx-runtime-testrom"), dir.path() / "psx-runtime-testrom");
    fs::create_directories(dir.path() / "mods" / "state.toml");
    fs::copy_file(kBuild / "examples/bouncing_square/bouncing_square.exe", dir.path() / "g.exe");
    store::write_text(dir.path() / "game.toml", "[game]\nname = \"G\"\nexe = \"g.exe\"\nentry_pc = \"80010000\"\n"
                                         "[recompiler]\nseeds = \"seeds.txt\"\n");
    // `timeout` ends the child after 60 seconds if start-up hangs. The BIOS path names a file that
    // does not exist, so the run stops soon after the mod step.
    const ChildResult run =
        run_child({"timeout", "60", "env", "-C", dir.path().string(), "-u", "PSX_NO_LAUNCHER", (dir.path() / "psx-runtime-testrom").string(),
                   "--headless", "--no-launcher", "--game", (dir.path() / "game.toml").string(), "--bios",
                   (dir.path() / "missing-bios.bin").string()});
    const std::string line =
        "krovaneth: mods unavailable: " + (dir.path() / "mods" / "state.toml").string() + ": is a directory, not a file\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    // Equal first and last positions mean that the text occurs once; the check above has already
    // shown that it is there.
    EXPECT_EQ(run.err.find("mods unavailable"), run.err.rfind("mods unavailable")) << run.err;
    EXPECT_EQ(run.err.find("bad_alloc"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_NE(run.exit_code, 0);
}

}  // namespace mod_safety_test
