// The one way out: every file the program writes is replaced whole or not at all.
//
// The target's folder is opened and held as a descriptor; the bytes go to a fresh temporary file
// made inside it (O_CREAT|O_EXCL|O_NOFOLLOW, so nothing planted at the temporary name is written
// through), are synced, and the temporary is renamed over the target name within that same folder
// descriptor, which is then synced. Because the target is replaced and never opened for writing:
//   - a failure at any step (a full disk on write, sync or close) leaves the old file whole, and
//     the step is reported;
//   - a hard-linked target gets a new file under this name, its other names keep the old bytes;
//   - a folder at the target is refused, a block device or a socket is never unlinked.
// A final symbolic link is followed for paths a user gave (their card may be a link into a synced
// folder), resolved link by link through folder descriptors. With ATOMIC_FILE_OWN_NAME (the
// program's own fixed output names: the run report, the exit trace, the net diagnostics) a link at
// the name is replaced itself and what it leads to is left alone.
//
// A character device or a named pipe at a user's path (an output given as /dev/stdout) has no
// entry to replace: the bytes are written into it in place, opened without blocking, unless the
// caller wants regular files only (ATOMIC_FILE_REGULAR_ONLY).
//
// Each temporary is named ".<target>.part-XXXXXX" and held under an exclusive lock while its
// writer lives: atomic_file_sweep removes the ones a killed writer left, and only those.
//
// Streams (dumps, logs) come through atomic_file_stream: a FILE* whose fclose makes the commit and
// returns EOF with errno set when any write, the sync or the rename failed.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Which step of a write failed, for the message that reports it.
enum AtomicFileStep : int {
    ATOMIC_FILE_OK = 0,
    ATOMIC_FILE_OPEN,    // opening the folder, or creating the temporary file (or opening a device target)
    ATOMIC_FILE_WRITE,   // writing the bytes
    ATOMIC_FILE_SYNC,    // syncing them to the disk
    ATOMIC_FILE_CLOSE,   // closing the file
    ATOMIC_FILE_RENAME,  // renaming the temporary file over the target
};

struct AtomicFileFailure {
    AtomicFileStep step;
    size_t written;  // bytes written before a failed write
};

enum AtomicFileFlag : unsigned {
    ATOMIC_FILE_OWN_NAME = 1u,      // a link at the name is replaced, never followed
    ATOMIC_FILE_REGULAR_ONLY = 2u,  // anything but a regular file (or nothing) at the name is refused
    ATOMIC_FILE_SHOW_AT_ONCE = 4u,  // streams: the new, empty file replaces the old one at open (a log
                                    // that must survive a crash); writes then land in it directly
};

// 0, or a negative errno (nothing changed then). The target's permissions are kept; a new file
// gets 0644. With failure set, it tells which step failed (ATOMIC_FILE_OK on success). Allocates
// nothing, so the crash handler may call it.
int atomic_file_write(const char* path, const void* data, size_t length, AtomicFileFailure* failure = nullptr,
                      unsigned flags = 0);
// The same for name inside the held folder folder_fd (name has no '/'); a link at the name is
// never followed there (ATOMIC_FILE_OWN_NAME is implied).
int atomic_file_write_at(int folder_fd, const char* name, const void* data, size_t length,
                         AtomicFileFailure* failure = nullptr, unsigned flags = 0);
// Creates the file with these bytes only when nothing exists at the path: the bytes are written and
// synced under a temporary name, then linked into place, which fails when the target exists. 0,
// -EEXIST when something is already there (it is left untouched), or another negative errno.
int atomic_file_create(const char* path, const void* data, size_t length);

// A stream whose fclose replaces the target (see above), or null with the reason ("<path>: ...")
// in *why and errno set. A device or pipe target (without ATOMIC_FILE_REGULAR_ONLY) is a plain
// stream into it.
FILE* atomic_file_stream(const char* path, unsigned flags = 0, std::string* why = nullptr);
// The same for name inside the held folder folder_fd (links at the name never followed).
FILE* atomic_file_stream_at(int folder_fd, const char* name, unsigned flags = 0, std::string* why = nullptr);
// Closes a stream from the above without replacing anything (the writer found it had nothing
// whole to write): the temporary is removed and the target left as it was. A plain stream is
// closed.
void atomic_file_discard(FILE* stream);

// Removes the temporaries that killed writers left in folder (those no live writer holds). The
// count removed, or a negative errno when the folder cannot be opened.
int atomic_file_sweep(const char* folder);

// "open", "write", "sync", "close", "rename" ("" for ATOMIC_FILE_OK).
const char* atomic_file_step_name(AtomicFileStep step);
// One message for a failed write: "<step> failed: <errno text>" into buffer (always terminated).
// Returns buffer.
const char* atomic_file_describe(int result, const AtomicFileFailure& failure, char* buffer, size_t size);
