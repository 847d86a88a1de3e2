// Device initialisation: format, mount, new logical volume id, volume.
#include "local/init_device.h"

#include <cstring>

#include "error.h"
#include "interface/sm.h"
#include "save_error.h"

namespace {

// The error of the last failed mount of initDevice, and its errno.
uint32_t last_mount_error = 0;
int32_t last_mount_errno = 0;

int failed(const w_rc_t& rc, int line) {
  SMError(rc) << ELoc("initDevice", line);
  return tarvSM_ERROR;
}

}  // namespace

int initDevice(bool format, const char* dev_name, int32_t quota, vid_t vid) {
  // The storage manager creates volumes only on mounted devices: format,
  // then mount, then the volume.
  const int64_t quota_kb = quota;
  if (format) {
    w_rc_t rc = os_m::format_dev(dev_name, quota_kb, true);
    if (rc.is_error()) return failed(rc, __LINE__);
  }
  uint32_t volumes = 1;
  devid_t devid;
  w_rc_t rc = os_m::mount_dev(dev_name, volumes, devid, vid);
  if (rc.is_error()) {
    last_mount_error = rc.err_num();
    last_mount_errno = rc.sys_err_num();
    return failed(rc, __LINE__);
  }
  if (!format) return 0;
  lvid_t lvid;
  rc = os_m::generate_new_lvid(lvid);
  if (rc.is_error()) return failed(rc, __LINE__);
  // Skips zero-filling only on a raw partition; a file is extended whole.
  rc = os_m::create_vol(dev_name, lvid, quota_kb, true, vid);
  if (rc.is_error()) return failed(rc, __LINE__);
  return 0;
}

std::string initDeviceFailure(const char* dev_name) {
  const std::string& refused = os_m::start_refusal();
  if (!refused.empty()) return "The storage manager cannot start: " + refused;
  std::string why = w_error_t::error_string(last_mount_error);
  if (last_mount_error == fcOS && last_mount_errno != 0) why = std::strerror(last_mount_errno);
  return "the device " + std::string(dev_name) + " cannot be mounted: " + why +
         "; put it back (a copy of the data directory taken while the server was stopped) or "
         "make a new installation with -f";
}
