// The one way to open a file whose path a user, a file or a peer gave: a disc or a track a cue
// sheet names, a memory card, a slot, a settings or binds file, a launcher pick, a mods store file,
// a debug client's output path.
//
// Such a path may name anything. A named pipe with no writer blocks open() for ever, /dev/zero
// never ends, a folder reads as an error that looks like a damaged file, and a link may lead out of
// the folder the path was meant to stay in. So the path is opened without blocking (and without
// following a last-component link where asked), the open descriptor is fstat'ed, and anything that
// is not what the caller expects is refused with one line that names the path and what it is:
//     "/home/u/card1.mcd: is a named pipe (FIFO), not a file"
// Only then is the descriptor handed back, in blocking mode, close-on-exec. Because the check is
// made on the descriptor, nothing can be swapped in between the check and the read.
//
// Files go out through base/atomic_file, the one way out: user_file_create is its stream for
// writers that stream (a dump, a log), refusing the same things. Paths that must stay inside a
// folder (the debug server's) resolve with user_file_open_beneath and user_file_folder_beneath:
// the kernel follows links but never out of the folder.
//
// tests/core/user_file_sources_test.cpp keeps every product source on this way in.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

// A cap for the text files users keep beside the program (settings, binds, sidecars, cue sheets,
// the mods store's TOML): none comes near it, and a larger one is refused rather than read whole.
enum : size_t { USER_FILE_TEXT_MAX_BYTES = size_t(16) << 20 };

// What the caller expects the path to name.
enum UserFileWant : int {
    USER_FILE_REGULAR = 0,  // a regular file (links followed unless USER_FILE_NO_LINK)
    USER_FILE_FOLDER = 1,   // a directory
};

enum UserFileFlag : unsigned {
    USER_FILE_NO_LINK = 1u,  // refuse a symbolic link as the last component ("is a symbolic link")
};

// A descriptor open for reading, or -1 with the reason in *why (why may be null). errno is left set
// to the cause (ENOENT, EISDIR, EINVAL for a special file, ELOOP for a refused link, ...).
int user_file_open(const char* path, UserFileWant want = USER_FILE_REGULAR, unsigned flags = 0,
                   std::string* why = nullptr);
// The same for stdio readers ("rb"), or null with the reason.
FILE* user_file_fopen(const char* path, std::string* why = nullptr, unsigned flags = 0);
// Reads a whole regular file of at most max_bytes into *out. False with the reason (a file over
// the limit says so) and *out untouched.
bool user_file_read(const char* path, std::string* out, size_t max_bytes, std::string* why = nullptr);

// Opens for streaming writes through the one way out: the bytes go to a temporary beside the
// target, which fclose renames over it (fclose fails, the old file whole, when a write failed).
// Null with the reason for a pipe, a device or a folder at the path; links are followed.
FILE* user_file_create(const char* path, std::string* why = nullptr);
// For a file that grows (a history, a log): created 0644 when missing, never truncated, every write
// at its end. A final link or a file with other names (a hard link) is refused.
FILE* user_file_append(const char* path, std::string* why = nullptr);

// Opens a folder for listing (readdir), or null with the reason; anything but a folder is refused.
DIR* user_file_opendir(const char* path, std::string* why = nullptr);

// Opens relative_path under the open folder folder_fd for reading, following links only while they
// stay beneath it (an absolute path, "..", or a link leading out is refused: "leads outside the
// folder"). Descriptor or -1 with the reason. Writers beneath a folder open its folder with
// user_file_folder_beneath and write with atomic_file_stream_at.
int user_file_open_beneath(int folder_fd, const char* relative_path, std::string* why = nullptr);

// The folder relative_path under folder_fd, resolved as above; with make, missing folders on the
// way are created (0755) inside the one before them. A read-only folder descriptor or -1 with
// the reason.
int user_file_folder_beneath(int folder_fd, const char* relative_path, bool make, std::string* why = nullptr);

// Whether this regular file (its device, inode and inode change time) was opened through here in
// this process (the first 4,096 are kept): a file the session uses, which a writer for a debug
// client must not replace.
bool user_file_was_read(const struct stat& st);

// What a stat mode names, for messages: "a regular file", "a folder", "a named pipe (FIFO)",
// "a character device", "a block device", "a socket", "a symbolic link".
const char* user_file_kind_name(unsigned mode);
// What the path names now (links followed), for messages: as above, or "nothing" when it does not
// exist. Meant for messages only: never decide to open on it.
const char* user_file_kind_at(const char* path);
// What the path names (links followed) when that is neither a regular file, a folder nor nothing:
// "a named pipe (FIFO)", "a character device", "a block device" or "a socket"; null otherwise. For
// checks that speak before anything is opened (a disc the launcher shows); the open still checks.
const char* user_file_special_kind(const char* path);
