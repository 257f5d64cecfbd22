// Fixtures for the setup host's tests: fake build toolchain packs, archives of them, a fake
// generator, and a loopback HTTP server that serves a directory.
//
// A fake pack has the layout of a real one (bin/cmake, bin/clang, bin/ld.lld, python/bin/python3,
// lib/, vintaro-toolchain.json). Its programs are small Python scripts: each appends one line
// "<program> <arguments...>" to the file named by FAKE_TOOLCHAIN_LOG (when set), "--version" exits
// 0, and clang writes the file after "-o"; a broken pack's clang exits 1 instead, so it fails the
// smoke compile. Archives are written with Python's zipfile and tarfile, which also let a test put
// hostile member names and links into them. Everything runs through argument vectors.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/background_child.h"

enum class FakePackHealth { Healthy, BrokenClang };

// Writes a pack root at dir; an empty version leaves "version" out of the version file.
void write_fake_toolchain_pack(const std::filesystem::path& dir, const std::string& version,
                               FakePackHealth health = FakePackHealth::Healthy);

// One archive member: a file with text, or a symbolic link to link_target.
struct FakeArchiveMember {
    std::string name;
    std::string text;
    std::string link_target;  // non-empty: a link
};
// Zips (or, with tar, tars) every file and link under dir, member names relative to dir, plus
// the extra members. Links to absolute paths (the fake pack's Python) are left out, as a portable
// pack has none. True on success.
bool write_fake_archive(const std::filesystem::path& archive, const std::filesystem::path& dir,
                        const std::vector<FakeArchiveMember>& extra, bool tar = false);

// Writes an executable Python script.
void write_python_script(const std::filesystem::path& path, const std::string& body);
// The lines the fake programs logged (empty when the log does not exist).
std::vector<std::string> read_lines(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// Lower-case hex SHA-256 of a file, computed by sha256sum.
std::string sha256sum_of(const std::filesystem::path& path);

// python3 -m http.server on 127.0.0.1, port chosen by the kernel, serving root. The request log
// (one line per request) is the server's standard error.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(const std::filesystem::path& root);
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string request_log() const { return server_.err(); }

private:
    BackgroundChild server_;
    int port_ = 0;
};
