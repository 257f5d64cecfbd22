// Shutdown: the one orderly teardown of the running machine's services, called after the guest run
// returns normally, by the host frame's exits and for a soft-exit signal. It flushes what must
// reach the disk, ends the child processes (removing their temporaries), stops and joins the
// runtime's threads and releases the host audio and gamepads; the window and renderer are left
// to the caller. The atexit handlers of the first session still run at every exit, including the
// failure exits that skip this.
#pragma once

// Safe with no audio device, no resampler and no open gamepads; cannot fail.
void shutdown_runtime(void);

// The status a session that ends with status leaves the process with, after the memory cards'
// last chance (memcard_flush_final): a card that still could not be written turns a normal end
// (0) into PSX_EXIT_CARD_UNSAVED, with its line as the last the runtime prints; any other status
// stays. Called after shutdown_runtime by every normal end.
int shutdown_exit_status(int status);

// When a soft-exit signal (SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGQUIT) or the debug quit has
// arrived: shuts the runtime down and exits with status 0 (a fatal stop's status after one;
// shutdown_exit_status's for a card that could not be saved), so the run report is written at
// exit. Otherwise returns. Every host loop serves it: the cycle clock's watchdog while guest code
// runs, the loops that run none (the pause overlays, the launcher's return), and a main thread
// that waits on a child process.
void shutdown_serve_soft_exit(void);
