// Toolchain installation from archives and from a release download served by a loopback HTTP
// server (python3 -m http.server on 127.0.0.1, a port the kernel picks).
#include "codecache/codegen_toolchain_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecache/codegen_toolchain.h"
#include "tests/support/codegen_sandbox.h"

namespace fs = std::filesystem;

namespace {

// The name is used both for the file on the local server and in its API answer. It has to equal
// the asset that the installer asks for on this platform, or the download tests find nothing.
const char kAsset[] = "cmake-clang-v1-linux-x64.zip";
const char kRepo[] = "makers/toolchains";

// Collects progress texts through a plain callback: the static function gets the log's address
// back as its context pointer. The log therefore has to outlive the call it is passed to.
struct ProgressLog {
    std::vector<std::string> texts;
    static void record(void* context, const char* text, float) {
        // A null text is skipped, since building a std::string from a null pointer is undefined.
        if (text) static_cast<ProgressLog*>(context)->texts.push_back(text);
    }
    // Compares whole texts and ignores their order, so a test shows that a step was announced but
    // not when.
    bool saw(const std::string& text) const {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }
};

// A pack archive of one version, made from a fake pack under the sandbox.
fs::path make_pack_archive(const CodegenSandbox& box, const std::string& version, bool tar = false,
                           const std::vector<FakeArchiveMember>& extra = {}) {
    // The version is part of both the source folder and the archive name, so packs of different
    // versions in one sandbox do not mix. The pack sits one level down in cmake-clang-v1, and the
    // installer has to drop that level to end up with bin directly under the version directory.
    const fs::path src = box.tmp.path() / ("src-" + version);
    write_fake_toolchain_pack(src / "cmake-clang-v1", version);
    const fs::path archive = box.tmp.path() / ("pack-" + version + (tar ? ".tar" : ".zip"));
    // This is an EXPECT because the ASSERT macros return without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(write_fake_archive(archive, src, extra, tar));
    return archive;
}

TEST(CodegenToolchainInstall, ZipInstallsIntoItsVersionDirectoryAndReplacesOlderOnes) {
    CodegenSandbox box;
    // The cached install has a broken clang, so it cannot simply be taken as the working
    // toolchain; the zip has to be installed, and the old version directory becomes one to clean
    // up.
    write_fake_toolchain_pack(box.cache / "1.0.15", "1.0.15", FakePackHealth::BrokenClang);
    fs::create_directories(box.cache / ".keep-hidden");
    // What the user keeps in the cache root is not an install of ours: a folder of their own (even
    // one holding a cmake), and a link to a pack elsewhere.
    fs::create_directories(box.cache / "my-notes");
    std::ofstream(box.cache / "my-notes" / "notes.txt") << "mine\n";
    fs::create_directories(box.cache / "my-tools" / "bin");
    std::ofstream(box.cache / "my-tools" / "bin" / "cmake") << "mine\n";
    write_fake_toolchain_pack(box.tmp.path() / "elsewhere", "0.9");
    fs::create_directory_symlink(box.tmp.path() / "elsewhere", box.cache / "my-link");
    const fs::path archive = make_pack_archive(box, "1.0.20");

    ProgressLog progress;
    char error[256] = "";
    // The first argument 0 forbids downloading, so the archive path is the one source for a new
    // pack.
    ASSERT_EQ(host_ensure_toolchain_with_progress(0, archive.c_str(), error, sizeof error, ProgressLog::record,
                                                  &progress),
              1)
        << error;
    EXPECT_TRUE(fs::exists(box.cache / "1.0.20/bin/cmake"));
    EXPECT_FALSE(fs::exists(box.cache / "1.0.15")) << "older installs go";
    EXPECT_TRUE(fs::exists(box.cache / ".keep-hidden"));
    EXPECT_EQ(read_text(box.cache / "my-notes" / "notes.txt"), "mine\n") << "a user's folder survives";
    EXPECT_TRUE(fs::exists(box.cache / "my-tools" / "bin" / "cmake"));
    EXPECT_TRUE(fs::is_symlink(box.cache / "my-link"));
    // Staging is where the archive is unpacked before it moves to its version directory; nothing
    // of it may remain after success.
    EXPECT_FALSE(fs::exists(box.cache / ".staging-host"));
    ASSERT_TRUE(fs::is_symlink(box.cache / "latest"));
    // latest points at the version directory just installed, not at the 1.0.15 one that was
    // removed, so the link does not dangle.
    EXPECT_EQ(fs::read_symlink(box.cache / "latest"), box.cache / "1.0.20");
    EXPECT_TRUE(fs::is_symlink(box.project / "toolchain"));
    // The file is read through the project's toolchain link, so this checks the link's target as
    // well. It holds the absolute bin directory followed by a newline.
    EXPECT_EQ(read_text(box.project / "toolchain/.krovaneth-bin"), (box.cache / "1.0.20/bin").string() + "\n");
    EXPECT_EQ(fs::path(g_codegen_host.active_bin), box.cache / "1.0.20/bin");
    for (const char* text : {"Repairing broken toolchain cache if needed…", "Installing toolchain from zip…",
                             "Extracting portable cmake/clang…", "Installing into shared toolchain cache…",
                             "Activating toolchain…", "Removing older toolchain installs…"})
        EXPECT_TRUE(progress.saw(text)) << text;
    EXPECT_TRUE(fs::is_directory(fs::path(box.cache.string() + "/1.0.20/lib")));
}

TEST(CodegenToolchainInstall, InstallDirectoryNames) {
    // Characters outside the accepted set become underscores, so "1.2 beta/x" gives 1.2_beta_x and
    // stays a single directory name. An empty version, ".." and "latest" fall back to offline: the
    // first two would not name a directory inside the cache, and the third is the name of the
    // cache's own link.
    const std::pair<const char*, const char*> cases[] = {
        {"1.0.20", "1.0.20"}, {"latest", "offline"}, {"", "offline"}, {"1.2 beta/x", "1.2_beta_x"},
        {"..", "offline"},    {"v1_2-3", "v1_2-3"},
    };
    for (const auto& [version, name] : cases) {
        char out[64];
        toolchain_install_dir_name(version, out, sizeof out);
        EXPECT_STREQ(out, name) << version;
    }
    // A pack whose version file says latest lands under "offline", and a tar archive does too.
    CodegenSandbox box;
    // The last argument makes this a tar archive, although the function is named for zips; the
    // format must not depend on that name.
    const fs::path archive = make_pack_archive(box, "latest", true);
    char error[256] = "";
    ASSERT_EQ(host_install_toolchain_from_zip(archive.c_str(), nullptr, nullptr, error, sizeof error), 1) << error;
    EXPECT_TRUE(fs::exists(box.cache / "offline/bin/cmake"));
}

TEST(CodegenToolchainInstall, WithoutZipOrDownloadNothingIsFetched) {
    CodegenSandbox box;
    const fs::path served = box.tmp.path() / "srv";
    fs::create_directories(served);
    LoopbackHttpServer server(served);
    ASSERT_TRUE(server.started());
    // The release source points at a working server, so an attempted download would leave a GET in
    // its log. That makes the empty log below meaningful.
    toolchain_release_configure((server.url() + "/api").c_str(), (server.url() + "/web").c_str(), kRepo);
    char error[256] = "";
    // Neither an archive nor permission to download is given, and the message has to name the ways
    // out that the user has.
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "VINTARO_TOOLCHAIN_DIR.");
    EXPECT_EQ(server.request_log().find("GET"), std::string::npos);

    // Downloading is allowed in this call, so the emptied project root is the cause of the
    // failure.
    g_codegen_host.project_root[0] = 0;
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0);
    EXPECT_STREQ(error, "Project root is not available.");
}

// Archives whose members or links would land outside the staging directory are refused whole.
TEST(CodegenToolchainInstall, ArchiveEntriesCannotEscape) {
    struct Case {
        const char* what;
        bool tar;
        FakeArchiveMember member;
    };
    // Counted from .staging-host in the cache, "../../escaped.txt" lands beside the cache and
    // "cmake-clang-v1/../../escaped.txt" lands in it; both places are checked below. The relative
    // link starts in cmake-clang-v1/lib, so its first two steps reach the top of the unpacked tree
    // and the other two leave it.
    const Case cases[] = {
        {"zip dot-dot member", false, {"../../escaped.txt", "owned", ""}},
        {"tar dot-dot member", true, {"cmake-clang-v1/../../escaped.txt", "owned", ""}},
        {"tar absolute member", true, {"/tmp/escaped-absolute.txt", "owned", ""}},
        {"tar link out", true, {"cmake-clang-v1/lib/out", "", "../../../../victim"}},
        {"tar absolute link", true, {"cmake-clang-v1/lib/abs", "", "/etc"}},
        {"zip link out", false, {"cmake-clang-v1/lib/out", "", "../../../../victim"}},
    };
    for (const Case& c : cases) {
        CodegenSandbox box;
        // Apart from the one extra member the pack is complete and would install, so a refusal can
        // be traced to that member.
        const fs::path archive = make_pack_archive(box, "1.0.20", c.tar, {c.member});
        char error[256] = "";
        EXPECT_EQ(host_install_toolchain_from_zip(archive.c_str(), nullptr, nullptr, error, sizeof error), 0) << c.what;
        EXPECT_STREQ(error, "Toolchain zip has entries that point outside its folder; nothing was installed.")
            << c.what;
        EXPECT_FALSE(fs::exists(box.cache / "1.0.20")) << c.what;
        EXPECT_FALSE(fs::exists(box.cache / ".staging-host")) << c.what;
        EXPECT_FALSE(fs::exists(box.cache.parent_path() / "escaped.txt")) << c.what;
        EXPECT_FALSE(fs::exists(box.cache / "escaped.txt")) << c.what;
        // The fake cmake records its runs. An empty record shows that the archive was refused
        // before a program from it was tried.
        EXPECT_TRUE(box.runs_of("cmake").empty()) << c.what << ": nothing of it ran";
    }
    // The absolute member names a place outside the sandboxes, so this check does not depend on
    // one and can follow the loop.
    EXPECT_FALSE(fs::exists("/tmp/escaped-absolute.txt"));

    CodegenSandbox box;
    const fs::path junk = box.tmp.path() / "junk.zip";
    // The file exists but has no archive format, which must give the extraction error. A path that
    // does not exist gets its own message with the path in it.
    std::ofstream(junk) << "neither zip nor tar";
    char error[256] = "";
    EXPECT_EQ(host_install_toolchain_from_zip(junk.c_str(), nullptr, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "Failed to extract toolchain zip.");
    EXPECT_EQ(host_install_toolchain_from_zip((box.tmp.path() / "none.zip").c_str(), nullptr, nullptr, error,
                                              sizeof error),
              0);
    EXPECT_EQ(std::string(error), "Toolchain zip not found: " + (box.tmp.path() / "none.zip").string());
}

TEST(CodegenToolchainInstall, ReleaseDigestBelongsToTheNamedAsset) {
    // The answer is built to mislead a plain text search: another asset with its own digest comes
    // first, and the wanted asset has a nested uploader name ahead of its own. The right result is
    // the run of B digits, returned in lower case.
    const std::string answer =
        "{\"tag_name\": \"v1\", \"assets\": [{\"name\": \"other.zip\", \"digest\": \"sha256:" + std::string(64, 'a') +
        "\"}, {\"uploader\": {\"name\": \"x\"}, \"name\": \"cmake-clang-v1-linux-x64.zip\", \"size\": 3, "
        "\"digest\":\"sha256:" + std::string(64, 'B') + "\"}]}";
    // Room for the 64 hex digits of a SHA-256 digest and the terminating zero.
    char digest[65];
    ASSERT_TRUE(toolchain_release_asset_digest(answer.c_str(), kAsset, digest, sizeof digest));
    EXPECT_EQ(std::string(digest), std::string(64, 'b'));
    EXPECT_FALSE(toolchain_release_asset_digest(answer.c_str(), "missing.zip", digest, sizeof digest));
    const std::string no_digest = "{\"assets\": [{\"name\": \"cmake-clang-v1-linux-x64.zip\"}]}";
    EXPECT_FALSE(toolchain_release_asset_digest(no_digest.c_str(), kAsset, digest, sizeof digest));
    // A digest with the right prefix but two digits instead of 64 counts as no digest.
    const std::string short_digest = "{\"assets\": [{\"name\": \"cmake-clang-v1-linux-x64.zip\", \"digest\": \"sha256:ab\"}]}";
    EXPECT_FALSE(toolchain_release_asset_digest(short_digest.c_str(), kAsset, digest, sizeof digest));
}

// The served release: the API answer with the tag and the asset's digest, and the asset.
struct ServedRelease {
    fs::path root;
    std::unique_ptr<LoopbackHttpServer> server;

    ServedRelease(const CodegenSandbox& box, const std::string& tag, const fs::path& archive,
                  const std::string& digest_field) {
        root = box.tmp.path() / "srv";
        // The two trees mirror the addresses the installer builds: the API one ends in
        // releases/latest, and the web one in releases/download, the tag and the asset name.
        const fs::path api = root / "api/repos" / kRepo / "releases";
        const fs::path download = root / "web" / kRepo / "releases/download" / tag;
        fs::create_directories(api);
        fs::create_directories(download);
        // digest_field is pasted in as it is and brings its own leading comma. An empty string
        // thus still leaves valid JSON, for a release without a digest.
        std::ofstream(api / "latest") << "{\n  \"tag_name\": \"" << tag << "\",\n  \"assets\": [\n    {\"name\": \""
                                      << kAsset << "\"" << digest_field << "}\n  ]\n}\n";
        // An empty archive path leaves the download folder without the asset, so the API still
        // announces a file that the server cannot deliver.
        if (!archive.empty()) fs::copy_file(archive, download / kAsset);
        server = std::make_unique<LoopbackHttpServer>(root);
        // The port is known once the server runs, so the addresses can be configured no earlier
        // than this. The setting belongs to the toolchain code, not to this object.
        toolchain_release_configure((server->url() + "/api").c_str(), (server->url() + "/web").c_str(), kRepo);
    }
};

TEST(CodegenToolchainInstall, DownloadWithTheRightDigestInstalls) {
    CodegenSandbox box;
    const fs::path archive = make_pack_archive(box, "1.0.20");
    // The digest is computed from the very file being served, so it matches whatever bytes the
    // archive writer produced.
    ServedRelease release(box, "v1.0.20", archive, ", \"digest\": \"sha256:" + sha256sum_of(archive) + "\"");
    ASSERT_TRUE(release.server->started());
    ProgressLog progress;
    char error[256] = "";
    ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, ProgressLog::record, &progress), 1)
        << error;
    EXPECT_TRUE(fs::exists(box.cache / "1.0.20/bin/cmake"));
    EXPECT_TRUE(progress.saw("Downloading latest portable cmake/clang…"));
    EXPECT_TRUE(progress.saw("Downloading portable cmake/clang…"));
    // The download address uses the release tag with its leading v, while the install directory
    // above is named after the pack's own version, 1.0.20.
    EXPECT_NE(release.server->request_log().find("/web/makers/toolchains/releases/download/v1.0.20/" +
                                                 std::string(kAsset)),
              std::string::npos);
}

// A wrong or missing digest: nothing unpacked, installed or run, and the download area is gone.
TEST(CodegenToolchainInstall, DownloadWithAWrongOrMissingDigestInstallsNothing) {
    struct Case {
        const char* what;
        std::string digest_field;
        const char* message;
    };
    // The 64 zeros have the form of a valid digest but do not match the archive, so that case gets
    // as far as the comparison. An md5 digest is treated like an absent one, which gives the same
    // message for both.
    const Case cases[] = {
        {"wrong", ", \"digest\": \"sha256:" + std::string(64, '0') + "\"",
         "Toolchain download does not match its published SHA-256 digest; nothing was installed."},
        {"missing", "", "Toolchain release publishes no SHA-256 digest for cmake-clang-v1-linux-x64.zip; nothing was "
                        "installed."},
        {"not sha256", ", \"digest\": \"md5:0123\"",
         "Toolchain release publishes no SHA-256 digest for cmake-clang-v1-linux-x64.zip; nothing was installed."},
    };
    for (const Case& c : cases) {
        CodegenSandbox box;
        const fs::path archive = make_pack_archive(box, "1.0.20");
        ServedRelease release(box, "v1.0.20", archive, c.digest_field);
        ASSERT_TRUE(release.server->started());
        char error[256] = "";
        // Downloading is allowed and the archive itself is good, so the digest alone must stop the
        // install.
        EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 0) << c.what;
        EXPECT_STREQ(error, c.message) << c.what;
        EXPECT_FALSE(fs::exists(box.cache / "1.0.20")) << c.what;
        EXPECT_FALSE(fs::exists(box.cache / ".staging-host")) << c.what;
        EXPECT_TRUE(box.runs_of("cmake").empty()) << c.what;
        EXPECT_TRUE(box.runs_of("clang").empty()) << c.what;
    }
}

TEST(CodegenToolchainInstall, MissingAssetIsACurlFailure) {
    CodegenSandbox box;
    // The release does publish a well-formed digest, so the failure cannot be blamed on that; what
    // fails is fetching the asset.
    ServedRelease release(box, "v1.0.20", fs::path(), ", \"digest\": \"sha256:" + std::string(64, '1') + "\"");
    ASSERT_TRUE(release.server->started());
    char error[256] = "";
    EXPECT_EQ(host_download_and_install_toolchain(nullptr, nullptr, error, sizeof error), 0);
    EXPECT_STREQ(error, "Toolchain download failed (curl).");
}

TEST(CodegenToolchainInstall, UpdateCheckComparesLocalAndReleasedVersions) {
    CodegenSandbox box;
    write_fake_toolchain_pack(box.cache / "1.0.15", "1.0.15");
    // Neither an asset nor a digest is served, because the update check needs just the tag from
    // the API answer.
    ServedRelease release(box, "v1.0.20", fs::path(), "");
    ASSERT_TRUE(release.server->started());
    char local[64], remote[64];
    // Both versions come back as they were found, so the remote one keeps its v. The comparison
    // has to cope with that when it ranks 1.0.20 above 1.0.15.
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1);
    EXPECT_STREQ(local, "1.0.15");
    EXPECT_STREQ(remote, "v1.0.20");

    box.set("VINTARO_TOOLCHAIN_SKIP_UPDATE", "0");
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 1) << "0 does not skip";
    box.set("VINTARO_TOOLCHAIN_SKIP_UPDATE", "1");
    // The buffers still hold the versions from the call before. A skipped check must empty them,
    // so a caller cannot show stale versions.
    EXPECT_EQ(host_toolchain_update_available(local, sizeof local, remote, sizeof remote), 0);
    EXPECT_STREQ(local, "");
    EXPECT_STREQ(remote, "");
}

}  // namespace
