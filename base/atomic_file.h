// Replacing a file so that a crash or a failed write leaves either the old file or the new one:
// the bytes go to a temporary file beside the target, are synced, and the temporary file is renamed
// over the target. Memory cards, settings and the path sidecars are written this way.
//
// A target that is a character device or a named pipe (an output given as /dev/stdout or
// /dev/null) has no directory entry to replace: the bytes are written into it in place, and a
// write or close that fails is reported like any other. Other special targets are refused.
#pragma once

#include <cstddef>

// Which step of a write failed, for the message that reports it.
enum AtomicFileStep : int {
    ATOMIC_FILE_OK = 0,
    ATOMIC_FILE_OPEN,    // creating the temporary file (or opening a device target)
    ATOMIC_FILE_WRITE,   // writing the bytes
    ATOMIC_FILE_SYNC,    // syncing them to the disk
    ATOMIC_FILE_CLOSE,   // closing the file
    ATOMIC_FILE_RENAME,  // renaming the temporary file over the target
};

struct AtomicFileFailure {
    AtomicFileStep step;
    size_t written;  // bytes written before a failed write
};

// 0, or a negative errno (nothing changed then). A symlinked target keeps its link: the file it
// points to is replaced. The target's permissions are kept; a new file gets 0644. With failure set,
// it tells which step failed (ATOMIC_FILE_OK on success).
int atomic_file_write(const char* path, const void* data, size_t length, AtomicFileFailure* failure = nullptr);
// Creates the file with these bytes only when nothing exists at the path: the bytes are written and
// synced under a temporary name, then linked into place, which fails when the target exists. 0,
// -EEXIST when something is already there (it is left untouched), or another negative errno.
int atomic_file_create(const char* path, const void* data, size_t length);

// "open", "write", "sync", "close", "rename" ("" for ATOMIC_FILE_OK).
const char* atomic_file_step_name(AtomicFileStep step);
// One message for a failed write: "<step> failed: <errno text>" into buffer (always terminated).
// Returns buffer.
const char* atomic_file_describe(int result, const AtomicFileFailure& failure, char* buffer, size_t size);
