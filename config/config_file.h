// Whole-file reads and crash-safe replacement for the configuration files. A settings or game file
// is either replaced completely or left as it was: the new text goes to a temporary file in the
// same directory, is flushed, and is renamed over the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace KrovanethV4 {

// Reads a regular file whole. False with a one-line reason when it is missing, is not a regular
// file (a directory or a FIFO, never waited on), or a read fails; errno tells which (ENOENT,
// EISDIR, EINVAL for a pipe or a device, ...).
bool read_config_file(const std::filesystem::path& path, std::string* text, std::string* error);

// Replaces the file (the target of a symbolic link, not the link) with `text`. False when any
// step fails; the previous file is then untouched and no temporary file is left behind. The one
// line saying why goes to *why, or to stderr when why is null.
bool write_config_file_atomically(const std::filesystem::path& path, std::string_view text, std::string* why = nullptr);

}  // namespace KrovanethV4
