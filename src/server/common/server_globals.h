// The process-wide state of the server program: the start mode, the client
// socket, the meeting points between the coordinator's main thread, its
// session threads and the shutdown, and the paths beside the program. Made
// by static initialisation before main runs.
#pragma once

#include <cstdint>

#include "sthread.h"
#include "w_rc.h"

class option_t;

// The coordinator's options (handles into the option group) and its format
// flag.
struct master_parms_t {
  option_t* ns_addr = nullptr;
  option_t* num_locals = nullptr;
  option_t* cat_device = nullptr;
  option_t* cat_quota = nullptr;
  option_t* cat_devid = nullptr;
  int format = 0;
};
extern master_parms_t master_parms;

// smu, the storage maintenance mode (-u), is the volume layer's.
extern int smu;
extern int monitor_on;  // -M
extern int QV_server_sock;
extern int monitor_sock;

// One event, kept in a flag under the mutex so that a signal given before
// the wait is not lost. (local_only, sm and the release of the in-process
// data server are in process_roles.h.)
extern smutex_t down_mutex;
extern scond_t shutting_down;
extern bool shutdown_requested;
// Guards active_client_threads, the sessions serving a client; the
// condition is broadcast when it drops to 0.
extern smutex_t quiesce_mutex;
extern scond_t quiesce_clients;
extern int active_client_threads;

// Beside the program (its real directory): the disk helper; in the data
// directory: the cluster description files.
extern char vexlor_path[256];
extern char node_file[256];
extern char device_file[256];

// The port file this run wrote (empty: none); it goes when the run ends,
// also when the start-up fails.
extern char port_file_path[256];

// The program's build date and time.
extern const char* const build_date;

// Prints what failed and rc's error chain on the standard error stream and
// stops the process: for this process's own broken invariants only.
[[noreturn]] void fatal_rc(w_rc_t& rc, const char* what);
