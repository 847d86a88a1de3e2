// The data server's main thread and its whole life, both ways the server
// runs it: beside a coordinator in this process (the in-process data
// server, released by the coordinator, sharing its storage manager and
// communication system), and alone in a ds_node process (-l) that makes its
// own storage manager from the configuration and registers through the name
// service of this process. Start-up and stop lines, formatted devices and
// their name indexes found again on a restart, pool sizes from the
// environment, the orderly stop and its confirmation, refused options, and
// the start-ups that end the process (a device that cannot be initialised,
// a missing name index, a configuration the node cannot hold).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admission.h"
#include "cluster_test_util.h"
#include "comm_test_util.h"
#include "config_fixture.h"
#include "config_info.h"
#include "error_manager.h"
#include "error_table.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "lmain_thread.h"
#include "local.h"
#include "local/init_device.h"
#include "local/root_entry.h"
#include "lpthread.h"
#include "pcomm.h"
#include "process_roles.h"
#include "service_handles.h"
#include "storage/catalog_ops.h"
#include "testing/sm_test_env.h"

namespace {

// ---------------------------------------------------------------- helpers

TEST(LmainThread, ProgramNameAndHelperPathFollowTheProgramPath) {
  struct path_case {
    const char* path;
    const char* program;
    const char* helper;
  };
  const path_case cases[] = {
      {"server", "server", "./vexlor"},
      {"/opt/db/bin/server", "server", "/opt/db/bin/vexlor"},
      {"bin/server", "server", "bin/vexlor"},
      {"/", "/", "/vexlor"},
      {"tools/", "tools/", "tools/vexlor"},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(lmain_thread_t::program_name(c.path), c.program);
    char out[local_parms_t::helper_path_size];
    ASSERT_TRUE(lmain_thread_t::helper_path_for(c.path, out, sizeof out));
    EXPECT_STREQ(out, c.helper);
  }
}

TEST(LmainThread, AHelperPathThatDoesNotFitIsRefusedUntouched) {
  // 248 characters of directory, "/" and "vexlor" fill 255, with the NUL 256.
  const std::string fits = std::string(248, 'd') + "/server";
  const std::string too_long = std::string(249, 'd') + "/server";
  char out[local_parms_t::helper_path_size];
  EXPECT_TRUE(lmain_thread_t::helper_path_for(fits.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(out), std::string(248, 'd') + "/vexlor");
  std::memcpy(out, "kept", 5);
  EXPECT_FALSE(lmain_thread_t::helper_path_for(too_long.c_str(), out, sizeof out));
  EXPECT_STREQ(out, "kept");
}

TEST(LmainThread, UsageShortAndLong) {
  option_group_t g(3);
  W_COERCE(g.add_class_level("*"));
  option_t* o = nullptr;
  W_COERCE(g.add_option("ns_addr", "endpoint spec", nullptr, "name server endpoint", true,
                        option_t::set_value_charstr, o));
  std::ostringstream s, l;
  lprint_usage(s, "server", false, g);
  lprint_usage(l, "server", true, g);
  EXPECT_EQ(s.str().rfind("usage: server [-h] [-f] \n", 0), 0u) << s.str();
  EXPECT_NE(s.str().find("ns_addr"), std::string::npos);
  EXPECT_EQ(l.str().rfind("usage: server\nswitches:\n\t-f: format device\t-h: print help message "
                          "and exit\noptions:\n",
                          0),
            0u)
      << l.str();
}

// Where the lines came, in order: each is found after the one before.
void expect_in_order(const std::string& out, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = out.find(l, at);
    EXPECT_NE(found, std::string::npos) << "\"" << l << "\" after offset " << at << " of\n" << out;
    if (found != std::string::npos) at = found + l.size();
  }
}

// ---------------------------------------------------------------- in-process

// What the running data server held while it was ready.
struct seen_t {
  int disks = -1;
  size_t ops = 0;
  size_t sys = 0;
  vid_t vols[local_t::max_disks];
  stid_t roots[local_t::max_disks];
  int result = -1;
  std::string out;
  std::string err;
  bool pcomm_left = false;
  bool waited = false;  // nothing written before a late release
};

// The coordinator's node with the catalog on disk 0 (already mounted, its
// name index made, as the coordinator thread leaves them) and two data
// devices, the first record at disk index 2.
class InProcessDataServer : public testing::Test {
 protected:
  void SetUp() override {
    env.start();
    env.make_volume("catalog");
    VOLIDCAT = env.vid;
    run_in_bpthread([&](bpthread_t&) {
      SM_EXPECT_OK(os_m::begin_xct());
      ASSERT_EQ(create_root_entry(VOLIDCAT, catalog_root, -1, true), 0);
      SM_EXPECT_OK(os_m::commit_xct());
    });
    make_node_config(1);
    local_only = 0;
    reset_master_up();
  }
  // n nodes; node 0 the coordinator's with the devices above.
  void make_node_config(int n) {
    cluster_test::make_config(n, config);
    config_dev_t* d = new config_dev_t[3];
    delete[] config.dev_info[0];
    config.dev_info[0] = d;
    config.node_info[0].dev_count = 3;
    auto dev = [&](int i, const std::string& path, int32_t volid, int32_t offset, bool catalog) {
      std::snprintf(d[i].name, sizeof d[i].name, "%s", path.c_str());
      d[i].volid = volid;
      d[i].size = 8192;
      d[i].node_id = 0;
      d[i].offset = offset;
      d[i].is_catalog = catalog;
    };
    dev(0, env.device, static_cast<uint16_t>(VOLIDCAT), 0, true);
    dev(1, env.path("data_a"), 21, 2, false);
    dev(2, env.path("data_b"), 22, 1, false);
  }
  void TearDown() override {
    reset_master_up();
    VOLIDCAT = vid_t::null;
  }

  // One life of the data server beside a coordinator of this process: the
  // coordinator releases it, takes its registration, and once it is ready
  // (while_ready then runs) sends SHUTDOWN and takes its confirmation.
  // With capture false the lines go to the standard streams (for a death
  // test).
  // after_stop runs once the data server has stopped, before the
  // coordinator would take the devices down.
  seen_t live(std::vector<std::string> args, const std::function<void()>& while_ready = {},
              bool capture = true, const std::function<void()>& after_stop = {}) {
    seen_t seen;
    cluster_test::server_errors errors;
    cluster_test::coordinator c(nodes, config);
    EXPECT_EQ(c.start_result, 0);
    EXPECT_EQ(c.init_result, 0);
    {
      std::unique_ptr<StdStreams> streams;
      if (capture) streams = std::make_unique<StdStreams>();
      if (!release_late) mark_master_up();
      c.collect();
      std::vector<const char*> argv;
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      auto lm = std::make_unique<lmain_thread_t>(static_cast<int>(args.size()), argv.data());
      W_COERCE(lm->fork());
      if (release_late) {
        // The data server waits for the release before it does anything.
        sthread_t::me()->sleep(200);
        seen.waited = streams->out().find("(DS: ") == std::string::npos;
        mark_master_up();
      }
      if (start_others) start_others();
      bool ready = false;
      for (int waited = 0; waited < 20000 && !ready; waited += 10) {
        ready = streams == nullptr ? Local != nullptr && Local->receiver != nullptr
                                   : streams->out().find("Data server READY") != std::string::npos;
        if (!ready) sthread_t::me()->sleep(10);
      }
      c.finish();
      if (ready && Local != nullptr) {
        seen.disks = Local->num_disks;
        seen.ops = Local->op_workers.size();
        seen.sys = Local->sys_workers.size();
        for (int i = 0; i < local_t::max_disks; ++i) {
          seen.vols[i] = Local->vols[i];
          seen.roots[i] = Local->root_index[i];
        }
        if (while_ready) while_ready();
      }
      c.run([&] {
        for (int i = 0; i < nodes; ++i) {
          EXPECT_EQ(c.comm->send_msg(tarv_op_t::SHUTDOWN, i), 0);
          int node = 5;
          EXPECT_EQ(c.comm->receive_reg(node), 0);
          EXPECT_EQ(node, -1) << "the down confirmation of node " << i;
        }
      });
      W_COERCE(lm->wait());
      seen.result = lm->result();
      if (streams != nullptr) {
        seen.out = streams->out();
        seen.err = streams->err();
      }
    }
    EXPECT_EQ(c.collect_result, 0);
    EXPECT_EQ(Local, nullptr) << "the main thread deletes the runtime";
    // The coordinator's process keeps the data server's communication
    // object; its coordinator thread ends it.
    seen.pcomm_left = LocalPComm != nullptr;
    if (after_stop) after_stop();
    c.run([&] {
      delete LocalPComm;
      LocalPComm = nullptr;
    });
    // What the coordinator's stop does to the data devices, so that the
    // next life finds them as a new process would.
    run_in_bpthread([&](bpthread_t&) {
      for (int i : {1, 2}) (void)os_m::dismount_dev(config.dev_info[0][i].name);
    });
    reset_master_up();
    return seen;
  }

  sm_testing::sm_env env;
  config_info_t config;
  stid_t catalog_root;
  // The cluster's size, and what starts its other data servers once the
  // in-process one is forked.
  int nodes = 1;
  std::function<void()> start_others;
  // Release the data server only after it has been forked.
  bool release_late = false;
};

TEST_F(InProcessDataServer, FormatsItsDevicesAndStopsInOrder) {
  bool services = true;
  const seen_t s = live({"local", "-f", "-ns_addr", "unused"}, [&] {
    // A cluster of one runs neither the subordinate nor the client.
    services =
        PComm::twopc_handle()->subord() != nullptr || PComm::dlk_handle()->client() != nullptr;
  });
  EXPECT_FALSE(services);
  EXPECT_EQ(s.result, 0) << s.out << s.err;
  expect_in_order(s.out, {"(DS: 0) Process ID : " + std::to_string(::getpid()) + "\n",
                          "(DS: 0) registering data server",
                          "(DS: 0) Start data server with 3 disks and 100 worker threads and "
                          "11 system threads \n",
                          "(DS: 0) Data server READY\n", "(DS: 0) data server shutdown ...\n",
                          "(DS: 0) Shutdown complete\n"});
  EXPECT_EQ(s.disks, 3);
  EXPECT_EQ(s.ops, 100u) << "9 x 3 + 6 is below 100";
  EXPECT_EQ(s.sys, 11u);
  // Disk indexes are the records' offsets, not their order.
  EXPECT_EQ(s.vols[0], VOLIDCAT);
  EXPECT_EQ(s.vols[2], vid_t(21));
  EXPECT_EQ(s.vols[1], vid_t(22));
  EXPECT_EQ(s.roots[0], catalog_root) << "the catalog's own name index, found";
  EXPECT_EQ(s.roots[2].vol, vid_t(21));
  EXPECT_EQ(s.roots[1].vol, vid_t(22));
  EXPECT_TRUE(s.pcomm_left);
}

TEST_F(InProcessDataServer, TheStorageManagerOutlivesTheDataServer) {
  // Where the coordinator's stop begins, after the confirmation: the data
  // volumes still mounted and their name indexes found in a transaction.
  stid_t root_at_ready, root_after;
  int after = -1;
  const seen_t s = live(
      {"local", "-f", "-ns_addr", "unused"}, [&] { root_at_ready = Local->root_index[2]; }, true,
      [&] {
        run_in_bpthread([&](bpthread_t&) {
          SM_EXPECT_OK(os_m::begin_xct());
          after = create_root_entry(vid_t(21), root_after, 2, false);
          SM_EXPECT_OK(os_m::commit_xct());
        });
      });
  ASSERT_EQ(s.result, 0) << s.out << s.err;
  EXPECT_EQ(after, 0);
  EXPECT_EQ(root_after, root_at_ready);
}

TEST_F(InProcessDataServer, WaitsForTheCoordinatorsReleaseGivenLate) {
  release_late = true;
  const seen_t s = live({"local", "-f", "-ns_addr", "unused"});
  EXPECT_TRUE(s.waited) << s.out;
  EXPECT_EQ(s.result, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("(DS: 0) Data server READY\n"), std::string::npos) << s.out;
}

TEST_F(InProcessDataServer, ARestartWithoutFormatFindsTheSameNameIndexes) {
  const seen_t first = live({"local", "-f", "-ns_addr", "unused"});
  ASSERT_EQ(first.result, 0) << first.out << first.err;
  // What a restart of the process finds: the storage manager anew, from its
  // log, and the devices mounted by nobody yet but the catalog's.
  env.stop(true);
  env.start();
  run_in_bpthread(
      [&](bpthread_t&) { ASSERT_EQ(initDevice(false, env.device.c_str(), 8192, VOLIDCAT), 0); });
  const seen_t second = live({"local", "-ns_addr", "unused"});
  ASSERT_EQ(second.result, 0) << second.out << second.err;
  for (int k : {0, 1, 2}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(second.vols[k], first.vols[k]);
    EXPECT_EQ(second.roots[k], first.roots[k]);
  }
}

TEST_F(InProcessDataServer, InAClusterOfTwoItRunsTheServicesAndGreetsTheNodeAbove) {
  nodes = 2;
  make_node_config(2);
  std::vector<std::unique_ptr<cluster_test::data_server>> others;
  start_others = [&] { others = cluster_test::start_data_servers({1}, cluster_test::ns_text()); };
  bool subordinate = false, client = false;
  std::string greeting;
  const seen_t s = live(
      {"local", "-f", "-ns_addr", "unused"},
      [&] {
        subordinate = PComm::twopc_handle()->subord() != nullptr;
        client = PComm::dlk_handle()->client() != nullptr;
        greeting = others[0]->line_starting("op ");
      },
      true,
      [&] {
        EXPECT_EQ(PComm::twopc_handle()->subord(), nullptr) << "ended with the data server";
        EXPECT_NE(PComm::dlk_handle()->client(), nullptr) << "the deadlock client runs on";
        EXPECT_NE(others[0]->line_starting("down"), "");
        EXPECT_EQ(others[0]->child->wait(), 0);
        // The client waits on a port of the communication system: it goes
        // with the storage manager, before the last communication object
        // ends the system, as the coordinator's stop orders them.
        run_in_bpthread([](bpthread_t&) {
          SM_EXPECT_OK(os_m::set_global_deadlock_client(nullptr));
          PComm::dlk_handle()->end_client();
        });
      });
  EXPECT_EQ(s.result, 0) << s.out << s.err;
  EXPECT_TRUE(subordinate);
  EXPECT_TRUE(client);
  EXPECT_EQ(greeting, "op NO_OP to=0 first=1 vols=01000000");
}

TEST_F(InProcessDataServer, ANodeIdGivenByHandHasNoEffectAndSwitchesAreRead) {
  const int32_t verbose = VERBOSE_LEVEL;
  const seen_t s = live({"local", "-f", "-node_id", "5", "-ns_addr", "unused", "-V", "3", "-u"});
  EXPECT_EQ(s.result, 0) << s.out << s.err;
  EXPECT_NE(s.out.find("(DS: 0) Data server READY"), std::string::npos) << s.out;
  EXPECT_EQ(s.out.find("(DS: 5)"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Storage Maintenance Utility (SMU) - Local\n"), std::string::npos);
  EXPECT_EQ(VERBOSE_LEVEL, 3);
  VERBOSE_LEVEL = verbose;
}

TEST_F(InProcessDataServer, PoolSizesComeFromTheEnvironmentAndAllStop) {
  struct sizes {
    const char* ops;
    const char* sys;
    size_t want_ops;
    size_t want_sys;
  };
  // Empty counts as not set; a size below the default is taken as given.
  const sizes cases[] = {{"7", "1", 7, 1}, {"", "", 100, 11}};
  for (const sizes& c : cases) {
    SCOPED_TRACE(std::string("ops=") + c.ops + " sys=" + c.sys);
    setenv("SERVER_OP_THREADS", c.ops, 1);
    setenv("SERVER_SYS_THREADS", c.sys, 1);
    // The coordinator's manager, made before this data server started,
    // grants every node's plans the operator threads it runs.
    int32_t granted = -1;
    const seen_t s = live({"local", "-f", "-ns_addr", "unused"}, [&] {
      if (threadManager != nullptr) granted = threadManager->threads(0);
    });
    unsetenv("SERVER_OP_THREADS");
    unsetenv("SERVER_SYS_THREADS");
    EXPECT_EQ(granted, static_cast<int32_t>(std::min<size_t>(c.want_ops, 100)));
    ThreadManager::setCoordinatorThreads(ThreadManager::threads_per_node);
    // SHUTDOWN reached every worker of both pools: start returned.
    EXPECT_EQ(s.result, 0) << s.out << s.err;
    EXPECT_EQ(s.ops, c.want_ops);
    EXPECT_EQ(s.sys, c.want_sys);
    EXPECT_NE(s.out.find(" disks and " + std::to_string(c.want_ops) + " worker threads and " +
                         std::to_string(c.want_sys) + " system threads \n"),
              std::string::npos)
        << s.out;
  }
}

TEST_F(InProcessDataServer, AMissingRequiredOptionStartsNoDataServer) {
  StdStreams streams;
  const char* argv[] = {"local", "-f", nullptr};
  lmain_thread_t lm(2, argv);
  W_COERCE(lm.fork());
  W_COERCE(lm.wait());
  EXPECT_EQ(lm.result(), 1);
  EXPECT_NE(streams.err().find("Error in options: "), std::string::npos) << streams.err();
  EXPECT_NE(streams.err().find("ns_addr"), std::string::npos) << streams.err();
  EXPECT_EQ(Local, nullptr);
  EXPECT_EQ(streams.out().find("(DS: "), std::string::npos);
}

TEST_F(InProcessDataServer, AVolumeWithoutItsNameIndexEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The devices carry volumes, but no data server ever made their name
  // indexes: a start without -f cannot serve them.
  run_in_bpthread([&](bpthread_t&) {
    for (int i : {1, 2}) {
      const config_dev_t& d = config.dev_info[0][i];
      ASSERT_EQ(initDevice(true, d.name, d.size, vid_t(static_cast<uint16_t>(d.volid))), 0);
    }
  });
  EXPECT_EXIT((void)live({"local", "-ns_addr", "unused"}, {}, false), testing::ExitedWithCode(1),
              "Fatal Error " + std::to_string(tarvFILE_NOT_FOUND) + " occurred");
}

// ---------------------------------------------------------------- -l process

// The line of a data server of node 0 whose start-up failed with code.
std::string start_up_failed(int code) {
  return "(DS: 0) data server start-up failed: Fatal Error " + std::to_string(code) + " occurred";
}

// A data server of its own process (ds_node -l) whose coordinator is this
// process: node 0 of a cluster of one, two devices of 8 MB in a folder of
// the test, its log there too.
class DataServerProcess : public testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(dir.file("log").c_str(), 0700);
    cluster_test::make_config(1, config);
    config_node_t& n = config.node_info[0];
    n.buf_size = 1024;
    n.log_size = 8192;
    std::snprintf(n.log_dir, sizeof n.log_dir, "%s", dir.file("log").c_str());
    for (int j = 0; j < 2; ++j) {
      config_dev_t& d = config.dev_info[0][j];
      std::snprintf(d.name, sizeof d.name, "%s", dir.file("dev" + std::to_string(j)).c_str());
      d.size = 8192;
      d.volid = 5 + j;
      d.is_catalog = false;
    }
  }

  // Starts ds_node with args after "-l -ns_addr <name service>".
  // env entries ("NAME=value") are added to the child's environment.
  std::unique_ptr<comm_test::Child> start(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{dir.path().string(), "-l", "-ns_addr", cluster_test::ns_text()};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<comm_test::Child>(all, comm_test::helper_program("ds_node"), env);
  }
  // The next line of the child that starts with prefix; empty when none.
  static std::string line_starting(comm_test::Child& child, const std::string& prefix,
                                   std::string* before = nullptr) {
    for (std::string l = child.line(); !l.empty(); l = child.line()) {
      if (l.rfind(prefix, 0) == 0) return l;
      if (before != nullptr) *before += l + "\n";
    }
    return "";
  }

  // One orderly life: registration, READY, SHUTDOWN, confirmation, exit 0.
  void live(const std::vector<std::string>& args) {
    cluster_test::server_errors errors;
    cluster_test::coordinator c(1, config);
    ASSERT_EQ(c.init_result, 0);
    c.collect();
    auto child = start(args);
    std::string before;
    EXPECT_NE(line_starting(*child, "(DS: 0) Process ID : ", &before), "") << before;
    EXPECT_EQ(line_starting(*child, "(DS: 0) Start data server with ", &before),
              "(DS: 0) Start data server with 2 disks and 100 worker threads and 8 system threads ")
        << before;
    EXPECT_NE(line_starting(*child, "(DS: 0) Data server READY", &before), "") << before;
    c.finish();
    EXPECT_EQ(c.collect_result, 0);
    c.run([&] {
      EXPECT_EQ(c.comm->send_msg(tarv_op_t::SHUTDOWN, 0), 0);
      EXPECT_NE(line_starting(*child, "(DS: 0) data server shutdown ...", &before), "") << before;
      EXPECT_NE(line_starting(*child, "(DS: 0) Shutdown complete", &before), "") << before;
      EXPECT_EQ(child->wait(), 0);
      int node = 5;
      EXPECT_EQ(c.comm->receive_reg(node), 0);
      EXPECT_EQ(node, -1) << "the down confirmation";
    });
  }

  w_testing::temp_dir dir{"tarv_ds"};
  config_info_t config;
};

TEST_F(DataServerProcess, FormatsItsOwnStorageAndStartsAgainWithoutFormat) {
  live({"-node_id", "0", "-f"});
  // The storage manager took the node's settings: its log in the node's
  // log directory, its error log named after the node in the working
  // directory.
  struct stat st;
  EXPECT_EQ(::stat(dir.file("err_log.local.0").c_str(), &st), 0);
  EXPECT_EQ(::stat(dir.file("dev0").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8192 * 1024);
  // Mounted again, recovered from its log, the name indexes found.
  live({"-node_id", "0"});
}

TEST_F(DataServerProcess, StartUpsThatCannotServeEndTheProcess) {
  struct failing {
    const char* what;
    std::function<void(config_info_t&)> change;
    std::vector<std::string> args;
    int status;
    std::string line;
    std::vector<std::string> env = {};
  };
  const std::string dev0 = dir.file("dev0");
  const failing cases[] = {
      {"a device never formatted, started without -f",
       [](config_info_t&) {},
       {"-node_id", "0"},
       5,
       "Device initialization failed for " + dev0 + ": the device " + dev0 +
           " cannot be mounted: No such file or directory; put it back (a copy of the data "
           "directory taken while the server was stopped) or make a new installation with -f"},
      {"a disk index past the disk tables",
       [](config_info_t& c) { c.dev_info[0][1].offset = 32; },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvCORRUPT_ARG_DATA)},
      {"a volume number that does not fit 16 bits",
       [](config_info_t& c) { c.dev_info[0][0].volid = 65536 + 6; },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvCORRUPT_ARG_DATA)},
      {"the catalog device",
       [](config_info_t& c) { c.dev_info[0][0].is_catalog = true; },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvCORRUPT_ARG_DATA)},
      // What the storage manager would stop the process on.
      {"a buffer pool below ten pages",
       [](config_info_t& c) { c.node_info[0].buf_size = 72; },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvCORRUPT_ARG_DATA)},
      {"a log directory that is not there",
       [](config_info_t& c) {
         std::snprintf(c.node_info[0].log_dir, sizeof c.node_info[0].log_dir, "/nonexistent/log");
       },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvCORRUPT_ARG_DATA)},
      {"a log size the option refuses",
       [](config_info_t& c) { c.node_info[0].log_size = 10; },
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvSM_ERROR)},
      {"a pool size that is no number",
       [](config_info_t&) {},
       {"-node_id", "0", "-f"},
       1,
       start_up_failed(tarvBAD_PARAMS),
       {"SERVER_SYS_THREADS=3x"}},
  };
  for (const failing& f : cases) {
    SCOPED_TRACE(f.what);
    SetUp();
    f.change(config);
    cluster_test::server_errors errors;
    cluster_test::coordinator c(1, config);
    ASSERT_EQ(c.init_result, 0);
    c.collect();
    auto child = start(f.args, f.env);
    std::string before;
    EXPECT_EQ(line_starting(*child, f.line.substr(0, 20), &before), f.line) << before;
    c.run([&] { EXPECT_EQ(child->wait(), f.status); });
    c.finish();
    EXPECT_EQ(c.collect_result, 0) << "the registration was answered";
  }
}

TEST_F(DataServerProcess, OptionErrorsStartNoDataServer) {
  struct refused {
    std::vector<std::string> args;
    std::string line;
  };
  const refused cases[] = {
      {{"-f"}, "Error in options: "},
      {{"-node_id", "x"}, "Error on command line "},
      {{"-node_id", "24"}, "Error in options: node_id must be a node number from 0 to 23"},
      {{"-node_id", "0", "-V", "loud"}, "Error in options: -V needs a whole number"},
  };
  cluster_test::server_errors errors;
  cluster_test::coordinator c(1, config);  // the name service the option names
  for (const refused& r : cases) {
    SCOPED_TRACE(r.line);
    auto child = start(r.args);
    std::string before;
    EXPECT_NE(line_starting(*child, r.line, &before), "") << before;
    EXPECT_EQ(before.find("registering"), std::string::npos) << before;
    c.run([&] { EXPECT_EQ(child->wait(), 1); });
  }
}

}  // namespace
