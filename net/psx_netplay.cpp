// Netplay front end. It does not start sessions yet, so none is ever active.
#include "net/psx_netplay.h"

int psx_netplay_active(void) { return 0; }
void psx_netplay_pump(void) {}
void psx_netplay_poll_snap(GuestCpuContext*, uint32_t) {}

enum { NETPLAY_START_UNAVAILABLE = -1 };

int psx_netplay_start(const PsxNetplayConfig*) { return NETPLAY_START_UNAVAILABLE; }
void psx_netplay_cold_reset(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_bind_cpu(GuestCpuContext*) {}
void psx_netplay_finish_frame(void) {}
int psx_netplay_is_resimulating(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_on_rb_snap_loaded(void) { return 0; }


void psx_netplay_normalize_pad(PsxNetPad* pad) { psx_net_pad_normalize(pad); }
