// Widescreen model. No widescreen tables are loaded yet: no PC is a site, values pass through
// unchanged and the comparisons are the game's own.
#include "gpu/widescreen.h"

int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }

int psx_ws_angle_site(uint32_t, uint32_t, int32_t*) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int32_t, int32_t*) { return 0; }
int psx_ws_aspect_cone_site(const uint32_t*, uint32_t, uint32_t, int32_t, int32_t*) { return 0; }

int32_t psx_ws_activation_margin(void) { return 0; }
int32_t psx_ws_x_margin(void) { return 0; }
int32_t psx_ws_depth_bound(int32_t d) { return d; }
int32_t psx_ws_cull_slti(int32_t v, uint32_t uimm) { return v < int32_t(int16_t(uimm)); }
int32_t psx_ws_cull_slti_lower(int32_t v, uint32_t uimm) { return v < int32_t(int16_t(uimm)); }
int32_t psx_ws_cull_sltiu(uint32_t v, uint32_t uimm) { return v < uint32_t(int32_t(int16_t(uimm))); }
int32_t psx_ws_cull_vxrange(uint32_t v, uint32_t uimm) { return v < uint32_t(int32_t(int16_t(uimm))); }
int32_t psx_ws_cull_bltz(int32_t v) { return v < 0; }
int32_t psx_ws_player_x_bound(int32_t b) { return b; }
int32_t psx_ws_plane_nx(int32_t n) { return n; }
int32_t psx_ws_xclip_bound(int32_t v) { return v; }
int32_t psx_ws_backdrop_x(int32_t x) { return x; }
int psx_ws_backdrop_preload(void) { return 0; }
void psx_ws_note_gte_project(int32_t) {}

int ws_cull_site(uint32_t) { return 0; }
int ws_bltz_cull_site(uint32_t) { return 0; }
int ws_backdrop_hook(GuestCpuContext*, uint32_t, uint32_t) { return 0; }
