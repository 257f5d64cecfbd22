// Build toolchain installation, download and updates for the setup host.
//
// When no healthy pack is active the setup wizard installs one, from a zip the user picked or by
// downloading the current release asset "cmake-clang-v1-linux-x64.zip" of the toolchain
// repository on a code-hosting service. An install unpacks into the preferred cache root's
// ".staging-host", moves the pack to a directory named after its version, points the cache's
// "latest" and the project at it, activates it and removes older installs.
//
// Downloads are checked before anything of them is unpacked or run: the release API's answer
// names the release tag and the SHA-256 digest published with the asset, the archive of that very
// release is downloaded into a private temporary directory, and an archive whose digest is missing
// or differs is deleted unopened. Unpacking refuses archives whose entries or links would land
// outside the staging directory. curl, unzip and tar are started with argument vectors, never a
// shell.
#pragma once

#include <cstddef>

#include "codecache/codegen_host_state.h"

// Where the packs are published. The defaults name the makers' release repository; tests point
// them at a loopback server. Null arguments keep the current value.
void toolchain_release_configure(const char* api_base, const char* web_base, const char* repository);

// Launcher callback. mode 0 installs without downloading (from zip when given), 1 installs with
// an automatic download, 2 updates. 1 when a ready pack is active afterwards, else 0 and a
// message in error.
int host_ensure_toolchain_with_progress(int mode, const char* zip, char* error, size_t error_size,
                                        CodegenProgressFn progress, void* context);
// Launcher callback: 1 when the released version is newer than the local one (both texts are
// returned; empty when unknown).
int host_toolchain_update_available(char* local, size_t local_size, char* remote, size_t remote_size);
// 1 when the archive (zip, else tar) was unpacked, installed into the cache and activated.
int host_install_toolchain_from_zip(const char* archive, CodegenProgressFn progress, void* context, char* error,
                                    size_t error_size);
// 1 when the latest release's asset was downloaded, verified and installed.
int host_download_and_install_toolchain(CodegenProgressFn progress, void* context, char* error, size_t error_size);
// 1 and the latest release's version tag.
int host_remote_toolchain_version(char* out, size_t size);
// 1 when the pack at path (a pack root or a directory holding one) is made active and healthy.
int activate_installed_pack_root(const char* path);

// The install directory name for a version text: letters, digits, '-', '.' and '_' kept, every
// other character '_'; "" and "latest" give "offline".
void toolchain_install_dir_name(const char* version, char* out, size_t size);
// From a release API answer: the asset's published SHA-256 digest as 64 lower-case hex digits.
bool toolchain_release_asset_digest(const char* answer, const char* asset, char* out, size_t size);
