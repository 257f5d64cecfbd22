// CD-ROM sound. The stream state is kept and reset as the commands require, and Play starts a
// stream record, but nothing is decoded or played yet: no sector is taken as XA audio and the CD
// audio step produces no sectors, reports or end-of-track interrupt.
#include "disc/cdrom_xa.h"

#include "disc/cdrom_state.h"

enum : int32_t { CDDA_FIRST_SECTOR_CYCLES = 451584 };

int cdrom_xa_stream_active(void) { return g_cd.xa_stream_active; }

void reset_xa_state(void) {
    CdromState& c = g_cd;
    c.xa_hist_l[0] = c.xa_hist_l[1] = 0;
    c.xa_hist_r[0] = c.xa_hist_r[1] = 0;
    c.xa_stream_file = c.xa_stream_channel = c.xa_stream_coding = 0xFF;
    c.xa_stream_active = 0;
}

void stop_cd_audio(void) {
    CdromState& c = g_cd;
    c.cdda_playing = 0;
    c.cdda_track = 0;
    c.cdda_delay = 0;
    c.cdda_data_end_pending = 0;
}

void start_cd_audio(int32_t lba, int32_t track) {
    CdromState& c = g_cd;
    c.cdda_playing = 1;
    c.cdda_track = track;
    c.cdda_lba = lba;
    c.cdda_delay = CDDA_FIRST_SECTOR_CYCLES;
    c.cdda_data_end_pending = 0;
}

int maybe_deliver_xa_audio(const uint8_t*, int32_t, const uint8_t*) { return 0; }

void process_cdda_stream(uint32_t) {}
