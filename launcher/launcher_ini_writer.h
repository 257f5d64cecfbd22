// Setting one key of one section in an INI-style text file, leaving everything else as it was.
//
// The launcher edits files that other readers own too (config.ini's KeyMap is read by the
// runtime's hotkey reader), so the writer touches exactly one line: the key's line in the first
// section of that name (letters compared ignoring case), a commented-out "# key = ..." line of it,
// or a new line after the section's last entry; a missing section is appended. Every other line
// keeps its text; line ends come back as "\n". The file is replaced atomically; a missing file counts
// as empty. One that exists but cannot be read (a named pipe, a device, a folder, no permission) is
// the user's: it is left as it is, with one line on stderr; so is one that cannot be written
// (through launcher_user_writes, which also shows the window's notice).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

extern "C" {

// A null value writes the key with nothing after " = ". 0, or negative when nothing was written
// (the reason was said).
int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

}  // extern "C"

enum : size_t { READ_WHOLE_MAX = size_t(256) << 20 };

// The whole file in a newly allocated, zero-terminated buffer (free with std::free) and its length
// in *length; null (and length 0) when the file cannot be opened or read. It is opened through
// base/user_file: a named pipe, a device or a folder is refused without blocking, as is a file over
// READ_WHOLE_MAX. why (may be null) then holds the one-line reason; errno is ENOENT only when
// nothing is at the path.
char* read_whole(const char* path, size_t* length, std::string* why = nullptr);

// Opens a text file the launcher reads (binds, input.ini, the network settings) as a stream, or
// null. When something is at the path that cannot be opened as a file, says so in one line on
// stderr: "launcher: <path>: is a named pipe (FIFO), not a file; <then>". *exists (may be null)
// tells whether anything is at the path, so that only a missing file gets the defaults written.
FILE* launcher_open_text_file(const char* path, const char* then, bool* exists);

// The text with its ASCII letters lowered.
std::string ini_lower(std::string text);
