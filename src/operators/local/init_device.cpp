// Device initialisation: format, mount, new logical volume id, volume.
#include "local/init_device.h"

#include "error.h"
#include "interface/sm.h"
#include "save_error.h"

namespace {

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
  if (rc.is_error()) return failed(rc, __LINE__);
  if (!format) return 0;
  lvid_t lvid;
  rc = os_m::generate_new_lvid(lvid);
  if (rc.is_error()) return failed(rc, __LINE__);
  // Skips zero-filling only on a raw partition; a file is extended whole.
  rc = os_m::create_vol(dev_name, lvid, quota_kb, true, vid);
  if (rc.is_error()) return failed(rc, __LINE__);
  return 0;
}
