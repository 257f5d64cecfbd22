// Disc digests and derived discs (see the header). Files are hashed in 1 MiB blocks, stock ranges
// in pieces of at most one user sector. The decoder writes into a temporary file named after the
// plan and this process; nothing is published before its size and digest are checked, and every
// failure after the build started removes the temporary file.
#include "mods/mod_derived_disc.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "base/child_process.h"
#include "base/env_switch.h"
#include "base/psx_sha256.h"
#include "base/user_file.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace KrovanethV4 {

namespace fs = std::filesystem;

enum : uint32_t {
    RAW_SECTOR_BYTES = 2352,
    USER_SECTOR_BYTES = 2048,
    USER_DATA_OFFSET = 24,  // sync, header and sub-header of a Mode 2 sector
    HASH_BLOCK_BYTES = 1u << 20,
};

static void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// "<what>: <path>" for a file that is not there, else the one way in's line, which says what the
// path names instead ("<path>: is a named pipe (FIFO), not a file").
static std::string open_failure(const char* what, const fs::path& file, int err, const std::string& why) {
    return std::string(what) + ": " + (err == ENOENT ? file.string() : why);
}

static std::string digest_hex(PsxSha256Context* ctx) {
    uint8_t digest[32];
    psx_sha256_final(ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

static bool hash_chd_sectors(const fs::path& image, PsxSha256Context* ctx, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(image.string())) {
        set_error(error, "cannot decode image fingerprint: " + image.string());
        return false;
    }
    uint8_t sector[RAW_SECTOR_BYTES];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
        if (!reader.ReadRawSector(lba, sector)) {
            set_error(error, "cannot finish decoding image fingerprint: " + image.string());
            return false;
        }
        psx_sha256_update(ctx, sector, RAW_SECTOR_BYTES);
    }
    return true;
}

static bool hash_whole_file(const fs::path& file, PsxSha256Context* ctx, std::string* error) {
    std::string why;
    const int fd = user_file_open(file.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        set_error(error, open_failure("cannot fingerprint image", file, errno, why));
        return false;
    }
    std::vector<char> block(HASH_BLOCK_BYTES);
    for (;;) {
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            close(fd);
            set_error(error, "cannot finish fingerprinting image: " + file.string());
            return false;
        }
        if (got == 0) break;
        psx_sha256_update(ctx, block.data(), uint64_t(got));
    }
    close(fd);
    return true;
}

bool sha256_file(const fs::path& path, std::string* out_hex, std::string* error) {
    out_hex->clear();
    if (path.empty()) return true;
    const DiscPathResolution resolved = resolve_disc_path(path);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    const bool ok = path_has_extension_ci(resolved.mount_path, ".chd")
                        ? hash_chd_sectors(resolved.mount_path, &ctx, error)
                        : hash_whole_file(resolved.data_path, &ctx, error);
    if (ok) *out_hex = digest_hex(&ctx);
    return ok;
}

// The disc's raw image: the file of a cue sheet's first data track, read by the disc folder's
// own cue reader (byte-order mark, letter case and backslashes in names as it takes them), or
// the path itself when it is not a sheet.
fs::path raw_image_path(const fs::path& path, std::string* error) {
    if (!path_has_extension_ci(path, ".cue")) return path;
    std::string text, why;
    if (!user_file_read(path.c_str(), &text, USER_FILE_TEXT_MAX_BYTES, &why)) {
        set_error(error, open_failure("cannot open disc CUE", path, errno, why));
        return {};
    }
    const CueSheet sheet = parse_cue_sheet_text(text, path.parent_path());
    if (sheet.files.empty()) {
        set_error(error, "disc CUE has no source file: " + path.string());
        return {};
    }
    return sheet.files[sheet.data_file_index()].path.lexically_normal();
}

static bool hash_chd_range(const fs::path& disc_path, ModPatchTarget target, uint64_t offset, uint64_t length,
                           PsxSha256Context* ctx, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(disc_path.string())) {
        set_error(error, "cannot open stock CHD range: " + disc_path.string());
        return false;
    }
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? RAW_SECTOR_BYTES : USER_SECTOR_BYTES;
    uint8_t sector[RAW_SECTOR_BYTES];
    while (length > 0) {
        const uint64_t lba = offset / size, start = offset % size;
        if (lba >= reader.GetSectorCount()) {
            set_error(error, "overlay expected range exceeds stock CHD");
            return false;
        }
        if (!(raw ? reader.ReadRawSector(uint32_t(lba), sector) : reader.ReadSector(uint32_t(lba), sector))) {
            set_error(error, "cannot decode stock CHD overlay range");
            return false;
        }
        const uint64_t piece = std::min(length, size - start);
        psx_sha256_update(ctx, sector + start, piece);
        offset += piece;
        length -= piece;
    }
    return true;
}

static bool hash_file_range(const fs::path& disc_path, ModPatchTarget target, uint64_t offset, uint64_t length,
                            PsxSha256Context* ctx, std::string* error) {
    const fs::path file = raw_image_path(disc_path, error);
    if (file.empty()) return false;
    std::string why;
    const int fd = user_file_open(file.c_str(), USER_FILE_REGULAR, 0, &why);
    if (fd < 0) {
        set_error(error, open_failure("cannot open stock image range", file, errno, why));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        set_error(error, "cannot size stock image: " + file.string());
        return false;
    }
    const uint64_t file_size = uint64_t(st.st_size);
    const bool user_in_raw = target == ModPatchTarget::disc_user && file_size % RAW_SECTOR_BYTES == 0;
    char piece_bytes[USER_SECTOR_BYTES];
    while (length > 0) {
        uint64_t position = offset, piece = std::min<uint64_t>(length, USER_SECTOR_BYTES);
        if (user_in_raw) {
            const uint64_t inside = offset % USER_SECTOR_BYTES;
            position = (offset / USER_SECTOR_BYTES) * RAW_SECTOR_BYTES + USER_DATA_OFFSET + inside;
            piece = std::min<uint64_t>(piece, USER_SECTOR_BYTES - inside);
        }
        if (position > file_size || piece > file_size - position) {
            close(fd);
            set_error(error, "overlay expected range exceeds stock image");
            return false;
        }
        ssize_t got;
        do got = pread(fd, piece_bytes, size_t(piece), off_t(position));
        while (got < 0 && errno == EINTR);
        if (got < 0 || uint64_t(got) != piece) {
            close(fd);
            set_error(error, "cannot read stock image overlay range");
            return false;
        }
        psx_sha256_update(ctx, piece_bytes, piece);
        offset += piece;
        length -= piece;
    }
    close(fd);
    return true;
}

bool sha256_disc_range(const fs::path& disc_path, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string* out_hex, std::string* error) {
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    const bool ok = path_has_extension_ci(disc_path, ".chd")
                        ? hash_chd_range(disc_path, target, offset, length, &ctx, error)
                        : hash_file_range(disc_path, target, offset, length, &ctx, error);
    if (ok) *out_hex = digest_hex(&ctx);
    return ok;
}

/* ------------------------------------------------------------------------ derived disc */

static fs::path decoder_path(const fs::path& mods_root) {
    const char* named = env_text(EnvSwitchId::KROVANETH_XDELTA3);
    if (named && named[0]) return fs::path(named);
    return mods_root.parent_path() / "xdelta3";
}

static bool regular_file_fd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

enum DecoderEnd { DECODER_OK, DECODER_NOT_STARTED, DECODER_FAILED, DECODER_PAST_BOUND };

// Runs the decoder with exactly this argument vector. The kernel holds every file it writes to
// bound bytes (the plan's output size): a patch that would make more is stopped at that byte,
// not after it has filled the disk. The output is the runtime's temporary: an end of the runtime
// while the decoder runs removes it. A program that cannot be executed counts as a decoder that
// failed, as an exec failing in the child would.
static DecoderEnd run_decoder(const fs::path& decoder, const fs::path& stock, const fs::path& patch,
                              const fs::path& output, uint64_t bound) {
    const std::string args[] = {decoder.string(), "-f", "-n", "-d", "-s", stock.string(), patch.string(),
                                output.string()};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ChildLaunch launch;
    launch.argv = argv.data();
    launch.file_size_limit = bound;
    // The limit holds for every regular file the decoder writes, its standard output and error
    // too: on a log already past the bound its first message would stop it as if the disc grew.
    launch.stdout_fd = regular_file_fd(STDOUT_FILENO) ? CHILD_FD_NULL : CHILD_FD_INHERIT;
    launch.stderr_fd = regular_file_fd(STDERR_FILENO) ? CHILD_FD_NULL : CHILD_FD_INHERIT;
    launch.temporary = args[7].c_str();
    pid_t pid = 0;
    const int spawned = child_process_start(&launch, &pid);
    if (spawned == EAGAIN || spawned == ENOMEM || spawned == ECANCELED) return DECODER_NOT_STARTED;
    if (spawned != 0) return DECODER_FAILED;
    int signal_number = 0;
    const int status = child_process_wait(pid, &signal_number);
    if (status == 0) return DECODER_OK;
    // Stopped by the limit: killed by SIGXFSZ, or (a decoder that handles it, or a wrapper
    // around one) failed with its output at the bound.
    struct stat st;
    if ((status == CHILD_WAIT_SIGNALLED && signal_number == SIGXFSZ) ||
        (stat(output.c_str(), &st) == 0 && uint64_t(st.st_size) >= bound))
        return DECODER_PAST_BOUND;
    return DECODER_FAILED;
}

// The process id a build's temporary "<fingerprint>.tmp.<pid>" names; 0 for any other name.
static pid_t temporary_owner(const char* name) {
    const char* mark = std::strstr(name, ".tmp.");
    if (!mark || !mark[5]) return 0;
    long pid = 0;
    for (const char* p = mark + 5; *p; p++) {
        if (*p < '0' || *p > '9' || pid > 4194304) return 0;
        pid = pid * 10 + (*p - '0');
    }
    return pid_t(pid);
}

void remove_stale_derived_disc_temporaries(const fs::path& mods_root) {
    const fs::path cache_dir = mods_root / "cache";
    DIR* dir = opendir(cache_dir.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = temporary_owner(entry->d_name);
        // Another runtime's build in progress is left alone; ours cannot be running yet.
        if (owner <= 0 || (owner != getpid() && (kill(owner, 0) == 0 || errno == EPERM))) continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0)
            std::printf("krovaneth: removed the unfinished derived-disc build %s\n", (cache_dir / entry->d_name).c_str());
    }
    closedir(dir);
}

static bool fail_build(const fs::path& temp, std::string* error, const std::string& text) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    set_error(error, text);
    return false;
}

bool materialize_derived_disc(const fs::path& mods_root, const fs::path& disc_path, const ModResolution& plan,
                              fs::path* out_path, std::string* error) {
    out_path->clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& disc = plan.derived_discs.front();

    std::string digest;
    if (!sha256_file(disc.patch, &digest, nullptr) || digest != disc.patch_sha256) {
        set_error(error, disc.package_id + ": derived-disc patch checksum failed");
        return false;
    }
    const fs::path cache_dir = mods_root / "cache";
    const fs::path cached = cache_dir / (plan.fingerprint + ".bin");
    std::error_code ec;
    if (fs::is_regular_file(cached, ec) && fs::file_size(cached, ec) == disc.output_size && !ec) {
        *out_path = cached;
        return true;
    }
    fs::create_directories(cache_dir, ec);
    if (ec) {
        set_error(error, "cannot create derived-disc cache: " + ec.message());
        return false;
    }
    const fs::path decoder = decoder_path(mods_root);
    if (!fs::is_regular_file(decoder, ec)) {
        set_error(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
        return false;
    }
    std::string cue_error;
    const fs::path stock = disc_path.empty() ? fs::path() : raw_image_path(disc_path, &cue_error);
    if (stock.empty()) {
        set_error(error, cue_error.empty() ? "derived disc needs the stock disc image" : cue_error);
        return false;
    }
    // The decoder would wait on a pipe or read a device for ever: the stock image must be a file.
    std::string why;
    const int stock_fd = user_file_open(stock.c_str(), USER_FILE_REGULAR, 0, &why);
    if (stock_fd < 0) {
        set_error(error, "derived disc needs the stock disc image: " + why);
        return false;
    }
    close(stock_fd);

    const fs::path temp = cache_dir / (plan.fingerprint + ".tmp." + std::to_string(long(getpid())));
    fs::remove(temp, ec);
    std::printf("krovaneth: building derived disc for %s...\n", disc.package_id.c_str());
    const DecoderEnd decoded = run_decoder(decoder, stock, disc.patch, temp, disc.output_size);
    if (decoded == DECODER_NOT_STARTED) return fail_build(temp, error, "cannot start trusted xdelta3 decoder");
    if (decoded == DECODER_PAST_BOUND)
        return fail_build(temp, error,
                          disc.package_id + ": derived disc grows past its output_size of " +
                              std::to_string(disc.output_size) + " bytes; the decoder was stopped there");
    if (decoded != DECODER_OK) return fail_build(temp, error, "trusted xdelta3 decoder failed");
    if (!fs::is_regular_file(temp, ec) || fs::file_size(temp, ec) != disc.output_size || ec)
        return fail_build(temp, error, disc.package_id + ": derived disc has the wrong output size");
    if (!sha256_file(temp, &digest, nullptr) || digest != disc.output_sha256)
        return fail_build(temp, error, disc.package_id + ": derived disc checksum failed");

    fs::rename(temp, cached, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(cached, ignored);
        fs::rename(temp, cached, ec);
        if (ec) return fail_build(temp, error, "cannot publish derived-disc cache: " + ec.message());
    }
    std::printf("krovaneth: cached derived disc %s\n", cached.c_str());
    *out_path = cached;
    return true;
}

}  // namespace KrovanethV4
