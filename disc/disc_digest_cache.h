// A disc image's digest, computed once per image and remembered across runs. Fingerprinting a
// 700 MB image takes seconds; start-up needs the same digest every time the same image is played.
//
// The remembered digests live in one small text file (a cache the caller names), one line per
// image: the digest, then for each file the image is read from (the sheet or image the user chose
// and the file holding the data track) its size, modification time and inode change time in
// nanoseconds and absolute path, all separated by tabs. A line counts only while every one of its
// files still has the size and times recorded (the change time moves on every write, and no user
// tool sets it back as `touch -d` does the modification time); anything else is computed afresh
// and replaces it. The file is rewritten
// atomically with the newest line first, keeping DISC_DIGEST_CACHE_LINES lines. A cache that
// cannot be read or written only costs the computation (something that is no regular file at its
// path, a pipe or a device, is neither read nor replaced); the digest is never taken from anywhere
// but a line whose files match.
#pragma once

#include <filesystem>
#include <string>

namespace KrovanethV4 {

enum : int { DISC_DIGEST_CACHE_LINES = 32 };
// Images at least this large print one line before they are fingerprinted.
enum : unsigned long long { DISC_DIGEST_ANNOUNCE_BYTES = 64ull << 20 };

// The digest function's contract: an empty path gives an empty digest and true; false (with a
// reason in error, when given) when the image cannot be read.
using DiscDigestFn = bool (*)(const std::filesystem::path& image, std::string* out_hex, std::string* error);

// The digest of the image at disc_path: the remembered one when its files are unchanged, else
// compute's (remembered for next time when it succeeds). Same results as compute itself.
bool disc_digest_remembered(const std::filesystem::path& cache_file, const std::filesystem::path& disc_path,
                            DiscDigestFn compute, std::string* out_hex, std::string* error);

}  // namespace KrovanethV4
