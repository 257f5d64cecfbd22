// Netplay front end as seen by the machine core.
#pragma once

extern "C" {

// 1 when netplay is enabled and a session exists.
int psx_netplay_active(void);
// Services the netplay transport (receive and send) once.
void psx_netplay_pump(void);

}  // extern "C"
