// Replacing a file so that a crash or a failed write leaves either the old file or the new one:
// the bytes go to a temporary file beside the target, are synced, and the temporary file is renamed
// over the target. Memory cards, settings and the path sidecars are written this way.
#pragma once

#include <cstddef>

// 0, or a negative errno (nothing changed then). A symlinked target keeps its link: the file it
// points to is replaced. The target's permissions are kept; a new file gets 0644.
int atomic_file_write(const char* path, const void* data, size_t length);
// Creates the file with these bytes only when nothing exists at the path: the bytes are written and
// synced under a temporary name, then linked into place, which fails when the target exists. 0,
// -EEXIST when something is already there (it is left untouched), or another negative errno.
int atomic_file_create(const char* path, const void* data, size_t length);
