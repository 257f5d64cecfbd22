// Disc path resolution: given the image the user picked, decide which image to mount, which file
// holds the data track and what to tell the user. A usable cue sheet is preferred (it keeps CD
// audio tracks); a raw image next to an unusable sheet is the fallback; a cue sheet describing a
// picked raw image is mounted in its place. Reads the file system only: opens no image, keeps no
// state, prints nothing, never fails (file-system errors just make a search find nothing).
#pragma once

#include <filesystem>
#include <string>

namespace KrovanethV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // absolute form of the path asked for
    std::filesystem::path mount_path;  // the image to open
    std::filesystem::path data_path;   // the file that holds the data track
    bool cue_mounted = false;          // mount_path is a usable cue sheet
    bool cue_substituted = false;      // a cue sheet next to the requested raw image replaces it
    bool bin_fallback = false;         // the requested cue sheet is unusable; a BIN is mounted
    std::string message;               // one sentence for the user, or empty
};

DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

// A disc that is no plain file, or a cue sheet naming one (a FIFO, /dev/zero): one sentence naming
// the file and what it is, or empty. Such a disc is refused before anything reads it, since the
// first read would wait for ever or never end.
std::string disc_special_file_refusal(const std::filesystem::path& path);

}  // namespace KrovanethV4
