// PGXP. The shadow is not kept yet, so the hooks have nothing to record.
#include "gpu/pgxp.h"

void psx_pgxp_load(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_store(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_alu(GuestCpuContext*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_muldiv(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void psx_pgxp_cop2(GuestCpuContext*, uint32_t, uint32_t, uint32_t) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_reg_written(uint32_t, uint32_t) {}
