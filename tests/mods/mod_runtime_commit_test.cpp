// Mod runtime commit: a real store on disk, a raw stock disc, derived discs built by Debian's
// xdelta3 (started as a child process; patches made with "xdelta3 -e -s"), stock overlay range
// checks, range digests in both sector spaces, the per-LBA indexes and the life cycle.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "mods/mod_derived_disc.h"
#include "tests/mods/mod_runtime_fixtures.h"
#include "tests/support/child_output.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace mod_runtime_fixtures;
using mod_store_fixtures::read_text;
using mod_store_fixtures::write_text;

// Six sectors hold 6 * 2,352 = 14,112 raw bytes, or 6 * 2,048 = 12,288 user bytes; the range tests
// below use both ends.
const uint32_t kSectors = 6;

// An executable script that stands in for the decoder.
fs::path write_script(const fs::path& path, const std::string& body) {
    write_text(path, "#!/bin/sh\n" + body);
    // The decoder is started as a program, so the execute bits are needed; a file written without
    // them serves as a failure case below.
    chmod(path.c_str(), 0755);
    return path;
}

// A test first writes its packages and state into the store, then calls initialize, which reads
// them, and then commits against the stock disc. Package files can still be changed between
// commits, and several tests do that to see what is checked again.
class ModCommit : public ::testing::Test, protected ModRuntimeStore {
protected:
    ModCommit() : ModRuntimeStore(kSectors) {}
    // Hides the base's version to fix the entry address for these tests; the last fixture test
    // checks the form in which the runtime keeps it.
    bool initialize(std::string* error = nullptr) { return ModRuntimeStore::initialize(0x80010000, error); }

    // A legacy package "dd" whose VCDIFF patch turns the stock image into `out`; its manifest states
    // out's size unless stated_size says otherwise.
    void derived_package(const std::vector<uint8_t>& out, uint64_t stated_size = 0) {
        const fs::path target_file = dir.write_file("target.bin", out);
        const fs::path version_dir = root / "packages" / "dd" / "1.0.0";
        fs::create_directories(version_dir);
        // The stock disc is the source after -s, followed by the wanted image and the patch to
        // write, so decoding needs the same stock disc.
        const ChildResult made = run_child({"xdelta3", "-e", "-s", disc.string(), target_file.string(),
                                            (version_dir / "p.vcdiff").string()});
        // A failed ASSERT leaves only this helper, not the test that called it; the test would go
        // on without the package.
        ASSERT_EQ(made.exit_code, 0) << made.err;
        std::string patch_sha;
        // The digest can only be taken once the encoder has written the patch, so the manifest is
        // put together last.
        ASSERT_TRUE(sha256_file(version_dir / "p.vcdiff", &patch_sha, nullptr));
        package("dd", target() + "[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" + patch_sha +
                          "\"\noutput_size = " + std::to_string(stated_size ? stated_size : out.size()) +
                          "\noutput_sha256 = \"" + sha_of(out) +
                          "\"\n");
        // A legacy package has no default-enabled feature to bring it in, so the saved state has
        // to switch it on.
        state("[[package]]\nid = \"dd\"\nenabled = true\n");
    }
    // Differs from the stock disc in content and in length: XOR with a nonzero value changes each
    // of 100 bytes, and one more sector of 2,352 bytes is added. The stock disc can therefore not
    // pass for the built one.
    std::vector<uint8_t> changed_disc() const {
        std::vector<uint8_t> out = stock;
        for (size_t i = 5000; i < 5100; i++) out[i] ^= 0x5A;
        out.resize(out.size() + 2352, 0x11);
        return out;
    }
    std::vector<fs::path> cache_files() const {
        std::vector<fs::path> files;
        std::error_code ec;
        // If the cache directory does not exist, the error code is set and the loop ends at once,
        // so the result is empty and nothing is thrown. The order of the entries is unspecified.
        for (const auto& e : fs::directory_iterator(root / "cache", ec)) files.push_back(e.path().filename());
        return files;
    }
};

TEST_F(ModCommit, DerivedDiscIsBuiltOnceThenReusedAfterThePatchIsRechecked) {
    const std::vector<uint8_t> out = changed_disc();
    derived_package(out);
    const fs::path log = dir.path() / "decoder.log";
    // Adds one line of arguments to the log for each run; exec then replaces the shell, so the
    // runtime sees the real decoder's exit status.
    const fs::path wrapper = write_script(dir.path() / "logging-xdelta3",
                                          "echo \"$@\" >> '" + log.string() + "'\nexec xdelta3 \"$@\"\n");
    ScopedEnv decoder("KROVANETH_XDELTA3", wrapper.c_str());
    ASSERT_TRUE(initialize());

    std::string error;
    testing::internal::CaptureStdout();
    const bool first = mod_runtime_commit(disc, &error);
    // The capture ends before the assertion, which may leave the test early while output is still
    // being held back.
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first) << error;
    // The file is named after the plan's fingerprint, so another plan gets another cache file.
    const fs::path cached = root / "cache" / (mod_runtime_fingerprint() + ".bin");
    EXPECT_EQ(printed, "krovaneth: building derived disc for dd...\nkrovaneth: cached derived disc " +
                           cached.string() + "\n");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached);
    EXPECT_EQ(read_text(cached), std::string(out.begin(), out.end()));
    EXPECT_EQ(cache_files(), std::vector<fs::path>{cached.filename()});
    // The decoder got exactly the documented argument vector.
    const std::string temp = (root / "cache" / (mod_runtime_fingerprint() + ".tmp." + std::to_string(getpid()))).string();
    // The temporary name carries this process's id, and the decoder writes there, not to the final
    // name. The cache listing above shows that it is gone after the commit.
    EXPECT_EQ(read_text(log), "-f -n -d -s " + disc.string() + " " +
                                  (root / "packages/dd/1.0.0/p.vcdiff").string() + " " + temp + "\n");

    // The second commit keeps the disc's fingerprint (the stock image is not read again) and
    // reuses the cache without a decoder run, but a changed patch is still noticed.
    const fs::path patch = root / "packages/dd/1.0.0/p.vcdiff";
    const std::string patch_bytes = read_text(patch);
    // One added byte changes the patch's digest. The finished disc is still in the cache, but it
    // must not be used for a patch that no longer matches its manifest.
    write_text(patch, patch_bytes + "x");
    EXPECT_FALSE(mod_runtime_commit(disc, &error));
    EXPECT_EQ(error, "dd: derived-disc patch checksum failed");
    write_text(patch, patch_bytes);
    // With the stock image moved away, the commit can only succeed if it does not open it again.
    fs::rename(disc, dir.path() / "moved.bin");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit(disc, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached);
    // The first newline is also the last byte of the log, so it holds exactly one line and the
    // decoder ran once.
    EXPECT_EQ(read_text(log).size(), read_text(log).find('\n') + 1) << "the decoder ran twice";
}

TEST_F(ModCommit, DecoderNextToTheExecutableWhenTheVariableIsEmpty) {
    derived_package(changed_disc());
    write_script(dir.path() / "xdelta3", "exec xdelta3 \"$@\"\n");  // the parent of the mods root
    // An empty variable counts as unset, so the lookup falls back to the script beside the mods
    // root. That script then finds the real decoder through PATH.
    ScopedEnv decoder("KROVANETH_XDELTA3", "");
    ASSERT_TRUE(initialize());
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_commit(disc, &error)) << error;
    testing::internal::GetCapturedStdout();
}

// The scripts write to "$7", the output path: the arguments are -f, -n, -d, -s, the disc, the
// patch and the temporary file. Each case fails at a different point, and the cache must be empty
// after each.
TEST_F(ModCommit, FailedBuildsLeaveNoTemporaryFile) {
    const std::vector<uint8_t> out = changed_disc();
    derived_package(out);
    ASSERT_TRUE(initialize());
    struct Case {
        const char* name;
        std::string script;  // empty: the decoder path names no file
        std::string message;
    };
    // An exit status of 1, a signal and a file that cannot be run share one message. The
    // wrong-size and wrong-bytes scripts exit with 0, so only the checks on the output can refuse
    // them; the latter overwrites byte 7 in place, which keeps the size right.
    const std::vector<Case> cases = {
        {"exits with 1", "echo partial > \"$7\"\nexit 1\n", "trusted xdelta3 decoder failed"},
        {"killed", "echo partial > \"$7\"\nkill -9 $$\n", "trusted xdelta3 decoder failed"},
        {"wrong size", "echo short > \"$7\"\n", "dd: derived disc has the wrong output size"},
        {"wrong bytes", "xdelta3 \"$@\" && printf 'Z' | dd of=\"$7\" bs=1 seek=7 conv=notrunc 2>/dev/null\n",
         "dd: derived disc checksum failed"},
        {"not executable", "", "trusted xdelta3 decoder failed"},
        {"missing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to the vector's element, so the pointer difference is its index and gives each
        // case its own decoder file.
        const fs::path decoder = dir.path() / (std::string("decoder-") + std::to_string(&c - cases.data()));
        std::string message = c.message;
        // An empty script with a message means a file that cannot be run; with both empty no file
        // is written, and the message is built here because it contains the path.
        if (!c.script.empty())
            write_script(decoder, c.script);
        else if (!message.empty())
            write_text(decoder, "not a program\n");  // a regular file without execute permission
        else
            message = "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string();
        ScopedEnv env("KROVANETH_XDELTA3", decoder.c_str());
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_runtime_commit(disc, &error));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, message);
        EXPECT_EQ(mod_runtime_state().provider_error, message);
        EXPECT_TRUE(cache_files().empty());
        // No commit has succeeded in this test, so there is no earlier plan that could stay in
        // force.
        EXPECT_FALSE(mod_runtime_state().current.ok);
        EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));
    }
}

// A patch of a few hundred bytes that makes a far larger image than its manifest states is held
// to the stated size while it decodes: the decoder is stopped at that byte (not after filling the
// disk), the partial output is removed and the commit says so in one line. Through the decoder
// itself, and through a wrapper that outlives it and reports how large the output got.
TEST_F(ModCommit, ADecoderOutputPastItsStatedSizeIsStoppedThereAndRefused) {
    // The image is 32 MiB of one repeated byte, which encodes to a tiny patch, while the manifest
    // states only the size of the stock disc.
    derived_package(std::vector<uint8_t>(32u << 20, 0x5A), stock.size());
    // Checks the premise: if the patch were as large as its output, the test would not show a
    // small patch growing.
    ASSERT_LT(fs::file_size(root / "packages/dd/1.0.0/p.vcdiff"), 4096u);
    char xdelta3[4096];
    ASSERT_TRUE(child_process_find_program("xdelta3", std::getenv("PATH"), xdelta3, sizeof xdelta3));
    const fs::path sizes = dir.path() / "sizes.log";
    // The wrapper's shell says so when the limit stops xdelta3; written to the test's own standard
    // error, which may be a log already past the limit, that line would stop the wrapper too.
    const fs::path wrapper = write_script(dir.path() / "measuring-xdelta3",
                                          "exec 2>>'" + (dir.path() / "wrapper.err").string() +
                                              "'\nxdelta3 \"$@\"\nstatus=$?\nstat -c %s \"$7\" >> '" + sizes.string() +
                                              "'\nexit $status\n");
    ASSERT_TRUE(initialize());
    const std::string refusal = "dd: derived disc grows past its output_size of " + std::to_string(stock.size()) +
                                " bytes; the decoder was stopped there";
    // Run directly, the decoder itself is stopped by the limit; through the wrapper the runtime
    // sees only an ordinary failing exit status. Both must give the same refusal.
    for (const char* decoder : {static_cast<const char*>(xdelta3), wrapper.c_str()}) {
        SCOPED_TRACE(decoder);
        ScopedEnv env("KROVANETH_XDELTA3", decoder);
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mod_runtime_commit(disc, &error));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, refusal);
        EXPECT_TRUE(cache_files().empty());
    }
    // Only the wrapper writes this log, so there is one line, and it shows that the output reached
    // the stated size and not a byte more.
    EXPECT_EQ(read_text(sizes), std::to_string(stock.size()) + "\n");
}

// The runtime's standard output and error are logs already longer than the disc: a decoder that
// says something there must not be stopped by the disc's size bound as if the disc grew past it.
TEST_F(ModCommit, ADecoderThatTalksIntoALongLogIsNotStoppedByTheDiscsBound) {
    const std::vector<uint8_t> out = changed_disc();
    derived_package(out);
    const fs::path wrapper =
        write_script(dir.path() / "talking-xdelta3", "echo decoding; echo 'decoding, really' >&2\nexec xdelta3 \"$@\"\n");
    ScopedEnv env("KROVANETH_XDELTA3", wrapper.c_str());
    ASSERT_TRUE(initialize());
    const fs::path log = dir.path() / "runtime.log";
    // The bound for this build is the size of the image, so the log starts 4,096 bytes beyond it.
    write_text(log, std::string(out.size() + 4096, 'x'));
    // Text still buffered by the test would otherwise be written to the log once the descriptors
    // are switched.
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved_out = dup(STDOUT_FILENO), saved_err = dup(STDERR_FILENO);
    // O_APPEND puts the decoder's words at the end of the log, past the bound; without it they
    // would land at the start, below it. The copies made by dup2 do not inherit O_CLOEXEC, so the
    // child still gets them as its output and error.
    const int log_fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    std::string error;
    // The result is kept and checked only after the descriptors are restored, so that a failure
    // message does not disappear into the log.
    const bool built = mod_runtime_commit(disc, &error);
    // The commit's own messages are flushed while the log is still in place; later they would
    // appear in the test's output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    close(log_fd);
    EXPECT_TRUE(built) << error;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary images.
    EXPECT_TRUE(read_text(root / "cache" / (mod_runtime_fingerprint() + ".bin")) == std::string(out.begin(), out.end()))
        << "the cached disc is not the patched image";
}

// A build's temporary whose process is gone (a runtime killed mid-build) is removed when the
// next runtime starts; one of a runtime still running is its build in progress and stays.
TEST_F(ModCommit, StartRemovesTheTemporariesOfBuildsWhoseProcessIsGone) {
    const pid_t gone = fork();
    // _exit skips the exit handlers and the flushing of buffers that the child inherited from the
    // test program.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child keeps its process id and would still look alive.
    // After this call the id belongs to no process unless the system hands it out again.
    waitpid(gone, nullptr, 0);
    fs::create_directories(root / "cache");
    // The parent of the test program serves as the other runtime that is still running.
    const std::string stale = "a.tmp." + std::to_string(gone), running = "b.tmp." + std::to_string(getppid());
    write_text(root / "cache" / stale, "partial");
    write_text(root / "cache" / running, "partial");
    write_text(root / "cache" / "c.bin", "finished");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initialize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: removed the unfinished derived-disc build " + (root / "cache" / stale).string() + "\n");
    std::vector<fs::path> left = cache_files();
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{running, "c.bin"}));
}

TEST_F(ModCommit, StockOverlayMismatchKeepsThePreviousPlanAndTheSavedSelection) {
    const std::vector<uint8_t> payload = {1, 2, 3};
    write_text(root / "packages/ov/1.0.0/a.bin", std::string(payload.begin(), payload.end()));
    // Three bytes, the length of the payload: the expected digest covers just the stock range that
    // the overlay replaces.
    std::vector<uint8_t> stock_range(stock.begin() + 100, stock.begin() + 103);
    // Both features use the same payload and offset and differ only in the digest expected of the
    // stock range; b's is well formed but does not match.
    auto overlay = [&](const char* feature, const std::string& expected) {
        return "[[overlay]]\nfeature = \"" + std::string(feature) +
               "\"\ntarget = \"disc_raw\"\noffset = 100\nfile = \"a.bin\"\nsha256 = \"" + sha_of(payload) +
               "\"\nexpected_sha256 = \"" + expected + "\"\n";
    };
    package("ov", target() + "[[feature]]\nid = \"a\"\nname = \"A\"\ndefault_enabled = true\n" +
                      "[[feature]]\nid = \"b\"\nname = \"B\"\n" + overlay("a", sha_of(stock_range)) +
                      overlay("b", std::string(64, 'e')));
    ASSERT_TRUE(initialize());
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    const std::string accepted = mod_runtime_fingerprint();
    const std::string saved = read_text(root / "state.toml");
    ASSERT_FALSE(saved.empty());

    // Changes the selection in memory only; the state file is written by a commit that succeeds,
    // so the refused one below leaves it as it was.
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("ov", "b", true, &error)) << error;
    EXPECT_FALSE(mod_runtime_commit(disc, &error));
    EXPECT_EQ(error, "ov/b: stock overlay range checksum failed");
    EXPECT_EQ(read_text(root / "state.toml"), saved);
    const RuntimeMods& mods = mod_runtime_state();
    EXPECT_EQ(mod_runtime_fingerprint(), accepted);
    EXPECT_EQ(mods.current.overlays.size(), 1u);
    // The preview resolves with both overlays because the stock range is checked only after
    // resolution. It shows what was asked for, while current stays at the accepted plan.
    EXPECT_TRUE(mods.preview.ok);
    EXPECT_EQ(mods.preview.overlays.size(), 2u);
    EXPECT_NE(mods.preview.fingerprint, accepted);
    // Raw offset 100 lies in sector 0 (100 / 2,352), and the index still points at the one overlay
    // of the accepted plan.
    EXPECT_EQ(mods.raw_overlay_index.at(0), std::vector<size_t>{0});
}

TEST_F(ModCommit, RangeDigestsInRawAndUserSpace) {
    const uint64_t size = stock.size();
    // User bytes 2,000..2,100 of a raw image: the end of sector 0's user data and the start of
    // sector 1's, without the headers and trailers between them.
    std::vector<uint8_t> user(stock.begin() + 24 + 2000, stock.begin() + 24 + 2048);
    // Sector 0 supplies 2,048 - 2,000 = 48 bytes, so the remaining 52 come from the start of
    // sector 1's user data.
    user.insert(user.end(), stock.begin() + 2352 + 24, stock.begin() + 2352 + 24 + 52);
    // Here sectors are 2,048 bytes with nothing between them, so a user offset is also the file
    // offset.
    const std::vector<uint8_t> cooked = cd_cooked_image(kSectors);
    const fs::path iso = dir.write_file("disc.iso", cooked);
    const fs::path cue = dir.path() / "sheet.cue";
    // The tab before FILE must be skipped; the sheet leads to the raw disc beside it, so its
    // digest is that of the stock bytes.
    write_text(cue, "\tFILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
    struct Case {
        const char* name;
        fs::path path;
        ModPatchTarget target;
        uint64_t offset, length;
        std::string digest;  // empty: fails with `message`
        std::string message;
    };
    // Ranges may end exactly at the end of the image but not pass it: user byte 12,287 with length
    // 1 is the last byte of sector 5, and length 2 fails. A length of zero at the end succeeds
    // with the digest of no bytes.
    const std::vector<Case> cases = {
        {"user in raw", disc, ModPatchTarget::disc_user, 2000, 100, sha_of(user), ""},
        {"user in iso", iso, ModPatchTarget::disc_user, 2000, 100,
         sha_of(std::vector<uint8_t>(cooked.begin() + 2000, cooked.begin() + 2100)), ""},
        {"raw to the end", disc, ModPatchTarget::disc_raw, size - 10, 10,
         sha_of(std::vector<uint8_t>(stock.end() - 10, stock.end())), ""},
        {"raw past the end", disc, ModPatchTarget::disc_raw, size - 10, 11, "",
         "overlay expected range exceeds stock image"},
        {"last user byte", disc, ModPatchTarget::disc_user, kSectors * 2048 - 1, 1,
         sha_of({stock[(kSectors - 1) * 2352 + 24 + 2047]}), ""},
        {"user past the end", disc, ModPatchTarget::disc_user, kSectors * 2048 - 1, 2, "",
         "overlay expected range exceeds stock image"},
        {"through a cue sheet", cue, ModPatchTarget::disc_raw, 0, 16,
         sha_of(std::vector<uint8_t>(stock.begin(), stock.begin() + 16)), ""},
        {"nothing", disc, ModPatchTarget::disc_raw, size, 0, sha_of({}), ""},
        {"missing image", dir.path() / "none.bin", ModPatchTarget::disc_raw, 0, 1, "",
         "cannot open stock image range: " + (dir.path() / "none.bin").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string digest, error;
        const bool ok = sha256_disc_range(c.path, c.target, c.offset, c.length, &digest, &error);
        // A case without a digest is one that must fail, and only then is its message compared.
        EXPECT_EQ(ok, !c.digest.empty());
        if (ok)
            EXPECT_EQ(digest, c.digest);
        else
            EXPECT_EQ(error, c.message);
    }
}

TEST_F(ModCommit, CueSheetDataFiles) {
    const fs::path cue = dir.path() / "a.cue";
    // The keyword may be in lower case and the name unquoted; quotes allow a space in it. A line
    // whose quote is not closed is passed over for the next FILE line, and neither a remark nor a
    // FILE without a name counts.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"FILE \"my disc.bin\" BINARY\n", "my disc.bin"},
        {"\t\t file track.bin BINARY\n", "track.bin"},
        {"FILE \"open.bin BINARY\nFILE second.bin BINARY\n", "second.bin"},
        {"REM FILE\nFILE\n", ""},
        // A sheet saved with a byte-order mark and CRLF line ends, as Windows editors write it.
        {"\xEF\xBB\xBF" "FILE \"bom.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n", "bom.bin"},
    };
    for (const auto& [text, name] : cases) {
        SCOPED_TRACE(text);
        write_text(cue, text);
        std::string error;
        const fs::path path = raw_image_path(cue, &error);
        if (name.empty()) {
            EXPECT_TRUE(path.empty());
            EXPECT_EQ(error, "disc CUE has no source file: " + cue.string());
        } else {
            // The name is taken relative to the sheet's own folder.
            EXPECT_EQ(path, dir.path() / name);
        }
    }
    std::string error;
    EXPECT_TRUE(raw_image_path(dir.path() / "b.cue", &error).empty());
    EXPECT_EQ(error, "cannot open disc CUE: " + (dir.path() / "b.cue").string());
    // A path that is not a cue sheet comes back unchanged.
    EXPECT_EQ(raw_image_path(disc, &error), disc);
    std::string digest = "old";
    // An empty path is not an error: the call succeeds and clears the digest, so an old value
    // cannot remain.
    EXPECT_TRUE(sha256_file("", &digest, &error));
    EXPECT_EQ(digest, "");
}

TEST_F(ModCommit, WritesAndOverlaysAreFiledBySector) {
    // At offset 2,000 these 100 bytes end at 2,099. In user space that crosses 2,048 and touches
    // sectors 0 and 1; in raw space it stays inside sector 0.
    const std::vector<uint8_t> payload(100, 7);
    write_text(root / "packages/ix/1.0.0/o.bin", std::string(payload.begin(), payload.end()));
    auto patch = [](const char* target, uint64_t address) {
        // The manifest key depends on the target: the executable is patched by address, a disc by
        // offset.
        const std::string key = std::string(target) == "main_exe" ? "address" : "offset";
        return "[[patch]]\nfeature = \"f\"\ntarget = \"" + std::string(target) + "\"\n" + key + " = " +
               std::to_string(address) + "\nexpected = \"00\"\nreplace = \"01\"\n";
    };
    auto overlay = [&](const char* target) {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"" + std::string(target) +
               "\"\noffset = 2000\nfile = \"o.bin\"\nsha256 = \"" + sha_of(payload) + "\"\n";
    };
    package("ix", target() + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                      patch("disc_raw", 2351) + patch("disc_raw", 2352) + patch("disc_user", 2100) +
                      patch("disc_user", 4096) +
                      patch("main_exe", 0x80010000) + overlay("disc_user") + overlay("disc_raw"));
    ASSERT_TRUE(initialize());
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    const RuntimeMods& mods = mod_runtime_state();
    ASSERT_EQ(mods.current.writes.size(), 5u);
    // Finds a write's position in the plan, so the test does not depend on the plan's order. The
    // result 99 is no valid position and makes the comparison fail.
    auto where = [&](ModPatchTarget t, uint64_t address) {
        for (size_t i = 0; i < mods.current.writes.size(); i++)
            if (mods.current.writes[i].target == t && mods.current.writes[i].address == address) return i;
        return size_t(99);
    };
    // 2,351 is the last raw byte of sector 0 and 2,352 the first of sector 1. The write to the
    // executable is in none of the sector indexes.
    const ModSectorIndex raw_writes = {{0, {where(ModPatchTarget::disc_raw, 2351)}},
                                       {1, {where(ModPatchTarget::disc_raw, 2352)}}};
    EXPECT_EQ(mods.raw_write_index, raw_writes);
    // User sectors are 2,048 bytes, so 2,100 falls in sector 1 and 4,096 is the first byte of
    // sector 2.
    EXPECT_EQ(mods.user_write_index, (ModSectorIndex{{1, {where(ModPatchTarget::disc_user, 2100)}},
                                                     {2, {where(ModPatchTarget::disc_user, 4096)}}}));
    // There are two overlays, so once the user one is found at 0 or 1, the raw one is at 1 minus
    // that.
    size_t user_overlay = mods.current.overlays[0].target == ModPatchTarget::disc_user ? 0 : 1;
    EXPECT_EQ(mods.user_overlay_index, (ModSectorIndex{{0, {user_overlay}}, {1, {user_overlay}}}));
    EXPECT_EQ(mods.raw_overlay_index, (ModSectorIndex{{0, {1 - user_overlay}}}));

    // The netplay clear empties the plan and its indexes but keeps the selection; a later
    // commit brings the plan back.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: mods cleared for netplay (vanilla session)\n");
    // mods refers to the live runtime state, so it shows the cleared plan and, further down, the
    // restored one without being fetched again.
    EXPECT_FALSE(mods.current.ok);
    EXPECT_TRUE(mods.raw_write_index.empty() && mods.user_overlay_index.empty());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    EXPECT_EQ(mods.raw_write_index, raw_writes);
}

TEST_F(ModCommit, ResolutionErrorsAreJoinedByNewlines) {
    package("a", target("OTHER-1"));
    package("b", target("OTHER-1"));
    state("[[package]]\nid = \"a\"\nenabled = true\n[[package]]\nid = \"b\"\nenabled = true\n");
    ASSERT_TRUE(initialize());
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(disc, &error));
    // The newline stands between the messages, with none after the last; the preview keeps them as
    // two separate errors.
    EXPECT_EQ(error, "package does not target this game/image: a\npackage does not target this game/image: b");
    EXPECT_EQ(mod_runtime_state().provider_error, error);
    EXPECT_EQ(mod_runtime_state().preview.errors.size(), 2u);
    EXPECT_FALSE(fs::exists(root / "state.toml.tmp"));
}

TEST_F(ModCommit, BeforeInitialisationNothingHappensAndTheCommitSaysWhy) {
    // The store holds a buildable derived disc, so the empty cache below shows that the commit
    // stopped before any work.
    derived_package(changed_disc());
    std::string error = "untouched";
    EXPECT_FALSE(mod_runtime_commit(disc, &error));
    EXPECT_EQ(error, "mods are unavailable: not started");
    EXPECT_FALSE(mod_runtime_state().current.ok);
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(cache_files().empty());
    // Clearing before a start succeeds because there is nothing to clear, and it empties the error
    // text left by the commit.
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(error, "");

    // A store that cannot be read leaves the runtime inert too.
    write_text(root / "state.toml", "format_version = 9\n");
    EXPECT_FALSE(initialize(&error));
    EXPECT_FALSE(error.empty());
    // The error pointer may be null; the commit still fails in the same way.
    EXPECT_FALSE(mod_runtime_commit(disc, nullptr));
    EXPECT_FALSE(mod_runtime_state().current.ok);
}

TEST_F(ModCommit, InitialisationFingerprintsTheExecutable) {
    ASSERT_TRUE(initialize());
    EXPECT_EQ(mod_runtime_state().exe_fingerprint, sha_of({1, 2, 3, 4}));
    // The entry address 0x80010000 is kept without its top bit, as 0x00010000.
    EXPECT_EQ(mod_runtime_state().entry_pc, 0x00010000u);
    std::string error;
    // An executable that cannot be read does not stop the start: the fingerprint is left empty and
    // no provider error is recorded.
    ASSERT_TRUE(mod_runtime_initialize(root, kGame, 0, dir.path() / "missing.exe", &error));
    EXPECT_EQ(mod_runtime_state().exe_fingerprint, "");
    EXPECT_EQ(mod_runtime_state().provider_error, "");
}

TEST(ModCopyText, CutsAndTerminates) {
    // The x bytes leave no terminator in the buffer, so the final zero has to come from copy_text:
    // four bytes hold "abc" and the zero.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    copy_text(buffer, sizeof buffer, "abcdef");
    EXPECT_STREQ(buffer, "abc");
}

}  // namespace
