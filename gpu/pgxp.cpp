// PGXP. The shadow is not kept yet, so the hooks have nothing to record.
#include "gpu/pgxp.h"

int32_t g_pgxp_active = 0;

void psx_pgxp_load(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(GuestCpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}

static int s_cpu_mode;
static float s_tolerance;
void pgxp_set_cpu_mode(int on) { s_cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }
void pgxp_set_tolerance(float tolerance) { s_tolerance = tolerance; }
float pgxp_tolerance(void) { return s_tolerance; }
