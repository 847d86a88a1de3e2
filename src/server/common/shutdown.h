// The server's orderly shutdown as the rooms below the coordinator's main
// thread see it: whether it was asked for, and the asking. What the asking
// does is the coordinator's (start/pmain.cpp installs it), so that a
// session, a server command or a cluster listener asks without knowing the
// coordinator.
#pragma once

// Asks for the orderly shutdown through the installed action, which acts
// once (later calls do nothing): it cancels every client connection but the
// caller's (whose session ends after its reply), ends the idle session
// threads and wakes the coordinator main thread. Nothing when no action is
// installed (a program without a coordinator).
void shutdown_server();

// Whether the shutdown was asked for (shutdown_requested of
// server_globals.h, read under down_mutex).
bool shutdown_was_requested();

// Installs what shutdown_server does: the coordinator's main thread, when it
// is made (before any session or the termination watch runs).
void install_shutdown_action(void (*action)());
