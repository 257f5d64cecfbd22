// Files a debug client names. Any local user can reach the loopback port, and the client's text
// is a path: so every command that writes one resolves it here, one way.
//
// The path's folder is resolved under the working folder, held open as a descriptor from the
// first use: the kernel follows links only while they stay beneath it, so "..", an absolute path
// and a link inside the folder that leads out are all refused alike. The file goes out the one
// way out (base/atomic_file) through that held folder: a temporary beside the name, renamed over
// it, so a name swapped after the checks is replaced, never written through, and a failed write
// leaves the old file whole. A link at the name is never followed.
//
// A new file may be made anywhere beneath the working folder but inside the install's own
// folders (those beneath the executable's: the BIOS, assets, translation tables, the mods store)
// and the save-state folders of every game. An existing file is replaced only when the runtime
// does not use it, decided by device and inode on the entry in the held folder: not a memory card,
// a slot of this game or its thumbnail, the run report; not a file the process holds open or
// mapped (the disc, the program, a library) or has read through the one way in this session
// (game.toml, the game's program, the BIOS); not one beside the executable or the cards (the
// executables, the sidecars, settings.toml) unless this server made it. Each refusal and each
// failed write is one line naming the path and the reason, which the command answers as ok:false.
#pragma once

#include <cstddef>
#include <cstdio>

enum : size_t { DEBUG_CLIENT_WHY_CAP = 768 };

// Reads the client's path argument "key" into out: 1, 0 when it is missing, -1 with the reason
// when it is longer than capacity - 1 characters (a cut path would name another file).
int debug_client_path_arg(const char* json, const char* key, char* out, int capacity, char why[DEBUG_CLIENT_WHY_CAP]);

// Opens the client's path for writing (created 0644, or truncated once checked). The stream, or
// null with the reason in why.
FILE* debug_client_file_create(const char* path, char why[DEBUG_CLIENT_WHY_CAP]);
// The common case of the above: the client's path argument key (fallback when it is missing, or
// also when empty with empty_is_missing) into path, opened for writing. The stream, or null after
// answering the failure as debug_client_file_fail does with the command's failure text.
FILE* debug_client_file_from_arg(int id, const char* json, const char* key, const char* fallback, bool empty_is_missing,
                                 char* path, int capacity, const char* failure, char why[DEBUG_CLIENT_WHY_CAP]);
// Closes a stream from the above: true when everything reached the file (and written says the
// writer's own output went well); false after answering the failure.
bool debug_client_file_finish(int id, FILE* file, const char* path, bool written, const char* failure,
                              char why[DEBUG_CLIENT_WHY_CAP]);

// Flushes and closes a stream from debug_client_file_create, which replaces the file: 0, or -1
// with the reason when a write or the close failed (a full disk; the old file is whole then). A
// null stream is -1 with why left as it is.
int debug_client_file_close(FILE* file, const char* path, char why[DEBUG_CLIENT_WHY_CAP]);
// Closes such a stream without replacing anything (the writer failed before it was whole).
void debug_client_file_discard(FILE* file);
// The same refusals without opening or making anything, for a command that has work to do before
// it writes: 0, or -1 with the reason. The write still goes through debug_client_file_create.
int debug_client_path_check(const char* path, char why[DEBUG_CLIENT_WHY_CAP]);
// Creates the client's folder (and the folders on the way) under the working folder, refusing
// one inside a folder the runtime keeps: 0, or -1 with the reason.
int debug_client_folder_make(const char* path, char why[DEBUG_CLIENT_WHY_CAP]);
// Writes bytes as a whole file at the client's path through the above: 0, or -1 with the reason.
int debug_client_file_write(const char* path, const void* data, size_t size, char why[DEBUG_CLIENT_WHY_CAP]);

// For writers that open their stream late (once they know there is something to write): the
// opener they call with a DebugClientOpen, which resolves path as debug_client_file_create does.
struct DebugClientOpen {
    const char* path;
    char* why;    // DEBUG_CLIENT_WHY_CAP bytes
    bool opened;  // the stream was handed out: a failure after it is a failed write
};
FILE* debug_client_file_opener(void* context);

// A refusal's reason starts with this; the commands answer it as it stands.
#define DEBUG_CLIENT_UNSAFE "unsafe path"
// {"id":N,"ok":false,"<key>":"<text>"}: a refusal as it stands, any other failure as the command's
// own failure text, ": " and the reason (JSON-escaped). key is "error" (or null) or "err".
void debug_client_file_fail(int id, const char* key, const char* failure, const char* why);
