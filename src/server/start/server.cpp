// The server program: the query coordinator and the data server of its node
// in one process, or (with -l first) a data server alone.
#include "server_entry.h"

int main(int argc, char** argv) { return server_main(argc, argv); }
