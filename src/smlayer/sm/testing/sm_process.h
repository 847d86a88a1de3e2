// For the crash tools' children (the torture command, the crash harness): the
// storage manager of one process, started from its options in a folder that
// holds its log, its error log and its device "dev1". Made and dropped on a
// storage-manager thread; an option that cannot be set ends the process with
// status 2 and the reason.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "interface/sm.h"
#include "option.h"

namespace sm_testing {

class sm_process_t {
 public:
  // options: option name to value, as a command line gives them.
  sm_process_t(const std::string& dir, const std::map<std::string, std::string>& options)
      : _dir(dir), _group(1) {
    ::mkdir((dir + "/log").c_str(), 0700);
    check("os_m::setup_options", os_m::setup_options(&_group));
    for (const auto& [name, value] : options) {
      option_t* opt = nullptr;
      check(name.c_str(), _group.lookup(name.c_str(), true, opt));
      std::ostringstream err;
      if (opt->set_value(value.c_str(), true, &err).is_error()) {
        std::cerr << name << ": " << err.str() << std::endl;
        std::_Exit(2);
      }
    }
    _osm = std::make_unique<os_m>();
  }
  std::string device() const { return _dir + "/dev1"; }
  // Shuts down cleanly, or as a crash leaves things (no pages written).
  void stop(bool clean) {
    os_m::set_shutdown_flag(clean);
    _osm.reset();
  }

 private:
  static void check(const char* what, const w_rc_t& rc) {
    if (!rc.is_error()) return;
    std::cerr << what << " failed: " << rc << std::endl;
    std::_Exit(2);
  }

  std::string _dir;
  option_group_t _group;
  std::unique_ptr<os_m> _osm;
};

}  // namespace sm_testing
