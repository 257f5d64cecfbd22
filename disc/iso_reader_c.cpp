// Disc image facade: the handle is the reader itself.
#include "disc/iso_reader_c.h"

#include <new>

#include "disc/iso_reader.h"

// Wraps one PS1::ISOReader in each heap-allocated handle and exposes it as plain functions. A
// sector read fills the caller's buffer from the reader and, only if that succeeds, passes it to a
// callback that may edit it in place; sub-channel reads and track queries bypass the callback. The
// callback pointers are static, so installing one affects every open handle.
struct IsoHandle {
    PS1::ISOReader reader;
};

static IsoSectorHook s_sector_hook = nullptr;
static IsoSectorHook s_sector_patcher = nullptr;

void iso_set_sector_hook_for_tests(IsoSectorHook hook) { s_sector_hook = hook; }
void iso_set_sector_patcher(IsoSectorHook patcher) { s_sector_patcher = patcher; }

static void iso_patch_sector(int lba, int raw, uint8_t* buffer, int length) {
    // The test hook replaces the patcher rather than running before it, so while one is set the
    // patcher sees no sectors.
    if (s_sector_hook != nullptr)
        s_sector_hook(unsigned(lba), raw, buffer, length);
    else if (s_sector_patcher != nullptr)
        s_sector_patcher(unsigned(lba), raw, buffer, length);
}

extern "C" {

IsoHandle* iso_open(const char* path) {
    if (path == nullptr) return nullptr;
    // With nothrow, a failed allocation comes back as null instead of throwing through the C
    // interface.
    IsoHandle* handle = new (std::nothrow) IsoHandle;
    if (handle == nullptr) return nullptr;
    if (!handle->reader.Open(path)) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void iso_close(IsoHandle* handle) {
    if (handle == nullptr) return;
    handle->reader.Close();
    delete handle;
}

int iso_read_sector(IsoHandle* handle, int lba, uint8_t* buffer) {
    if (handle == nullptr || !handle->reader.ReadSector(unsigned(lba), buffer)) return 0;
    iso_patch_sector(lba, 0, buffer, int(PS1::kSectorUserBytes));
    return 1;
}

int iso_read_raw_sector(IsoHandle* handle, int lba, uint8_t* buffer, int buffer_length) {
    // The length is checked before the reader touches the buffer: 2,048 bytes, enough for user
    // data, is refused here.
    if (handle == nullptr || buffer_length < int(PS1::kSectorRawBytes) ||
        !handle->reader.ReadRawSector(unsigned(lba), buffer))
        return 0;
    iso_patch_sector(lba, 1, buffer, int(PS1::kSectorRawBytes));
    return 1;
}

int iso_read_subq(IsoHandle* handle, int lba, uint8_t* buffer, int buffer_length, int* out_flag) {
    if (handle == nullptr || buffer == nullptr || out_flag == nullptr || buffer_length < int(PS1::kSubChannelQBytes))
        return 0;
    bool flag = false;
    if (!handle->reader.ReadSubChannelQ(unsigned(lba), buffer, &flag)) return 0;
    *out_flag = 1;
    return 1;
}

uint32_t iso_sector_count(IsoHandle* handle) { return handle ? handle->reader.GetSectorCount() : 0; }

int iso_track_count(IsoHandle* handle) { return handle ? int(handle->reader.TrackCount()) : 1; }

uint32_t iso_track_start_lba(IsoHandle* handle, int track) {
    return handle ? handle->reader.TrackStartLBA(track) : 0;
}

uint32_t iso_track_pregap_lba(IsoHandle* handle, int track) {
    return handle ? handle->reader.TrackPregapLBA(track) : 0;
}

int iso_track_is_audio(IsoHandle* handle, int track) {
    // A null handle and a track that is not audio both give 0.
    return (handle && handle->reader.TrackIsAudio(track)) ? 1 : 0;
}

}  // extern "C"
