// SPU shadow mix. Holds only the switch for now: the floating-point mix and its verifier are not
// built yet, so the canonical output always stays (what the shadow mix does whenever it does not
// trust itself). spu_render still fills the tap while the switch is on.
#include "audio_input/spu_shadow.h"

static int s_cfg;

void spu_shadow_set_enabled(int on) { s_cfg = on != 0; }

int spu_shadow_enabled(void) { return s_cfg; }

int spu_shadow_reset(void) { return spu_shadow_enabled(); }

void spu_shadow_process(int16_t*, int32_t) {}
