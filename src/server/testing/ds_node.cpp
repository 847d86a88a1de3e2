// ds_node: the server program's data-server half alone, for the tests of
// data-server processes:
//
//   ds_node DIR ARGS...
//
// It changes into DIR (where the data server's error log goes) and runs the
// data-server main thread on ARGS as the program's entry would: a process
// whose first argument is -l is a data server only, which finds its
// coordinator through -ns_addr. Its types are the server's, and its load
// files lie beneath DIR/files, the server's default data root (the
// processes of one cluster in one DIR share it). Standard error goes to the
// standard output.
// The exit status is the thread's result (0 after an orderly stop, 1 for
// refused options); a start-up that fails ends the process itself. With
// TARV_DS_NODE_TEST_OPS in the environment the data server builds the tests'
// RemoteRecordMaker (remote_record_op.h) for its code.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "data_source.h"
#include "lmain_thread.h"
#include "local/global.h"
#include "local/operator_factory.h"
#include "process_roles.h"
#include "remote_record_op.h"
#include "server_entry.h"
#include "stack_room.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("usage: ds_node DIR ARGS...");
    return 0;
  }
  if (argc < 2 || ::chdir(argv[1]) != 0) {
    std::fputs("usage: ds_node DIR ARGS...\n", stderr);
    return 2;
  }
  ::dup2(1, 2);
  std::vector<const char*> args{argv[0]};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  local_only = args.size() > 2 && std::strcmp(args[1], "-l") == 0 ? 1 : 0;
  // The server's thread stacks, on which plans' predicates are read.
  sthread_set_min_stack(kStatementStackBytes);
  Global::install();
  if (!init_types()) return 1;
  ::mkdir("files", 0700);
  if (const int e = DataFiles::setRoot("files"); e != 0) {
    std::cerr << "ds_node: cannot open the data root files: " << std::strerror(e) << std::endl;
    return 1;
  }
  using operators_testing::RemoteRecordMaker;
  if (std::getenv(RemoteRecordMaker::kEnvVar) != nullptr)
    (void)setOperatorMaker(RemoteRecordMaker::kCode, &RemoteRecordMaker::make);
  auto* ds = new lmain_thread_t(static_cast<int>(args.size()) - 1, args.data());
  W_COERCE(ds->fork());
  W_COERCE(ds->wait());
  const int result = ds->result();
  delete ds;
  std::cout << std::flush;
  return result;
}
