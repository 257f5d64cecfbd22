// The drive as the host side sees it: whether the game is loading from the disc (a data read in
// progress or one that ended moments ago, so that the short gaps between the reads of one load
// do not end it), and the speed the session start chooses for the game proper.
#include "core/frame_count.h"
#include "disc/cdrom.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"

enum : uint32_t { CDROM_LOAD_HANGOVER_FRAMES = 30 };

int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_stream_active; }

int cdrom_load_in_progress(void) {
    if (cdrom_data_read_active()) return 1;
    if (g_cd.last_sector_frame == 0 || g_cd.xa_stream_active) return 0;
    return uint32_t(s_frame_count) - g_cd.last_sector_frame <= CDROM_LOAD_HANGOVER_FRAMES;
}

void cdrom_savestate_boost_vblank(void) {}
int cdrom_savestate_cd_wait_active(void) { return 0; }
void cdrom_accelerate_after_savestate(void) {}
int cdrom_fmv_stream_pending(void) { return 0; }

void cdrom_set_game_speed(int32_t divisor) { g_game_divisor = divisor; }

void cdrom_set_instant_rate(int32_t sectors_per_frame) {
    if (sectors_per_frame > 0) g_instant_max_per_frame = sectors_per_frame;
}

int32_t cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }
