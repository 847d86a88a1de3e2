// The server program's process-wide state (see server_globals.h).
#include "server_globals.h"

#include <cstdlib>
#include <iostream>

master_parms_t master_parms;
int monitor_on = 0;
int QV_server_sock = -1;
int monitor_sock = -1;

smutex_t down_mutex("down_mutex");
scond_t shutting_down("shutting_down");
bool shutdown_requested = false;
smutex_t quiesce_mutex("quiesce_mutex");
scond_t quiesce_clients("quiesce_clients");
int active_client_threads = 0;

char vexlor_path[256] = {};
char node_file[256] = {};
char device_file[256] = {};
char port_file_path[256] = {};

const char* const build_date = __DATE__ " " __TIME__;

void fatal_rc(w_rc_t& rc, const char* what) {
  std::cerr << "Fatal Error " << rc.err_num() << " occurred: " << what << std::endl
            << rc << std::endl;
  std::abort();
}
