// The device table device_m: the files and raw disks the storage manager
// has mounted, each with the name it was mounted under, its device id and
// its quota. The I/O manager (io_m) is its only user, through vol_dev_i;
// one table exists per process (smlevel_0::dev).
#pragma once

#include <cstdint>

#include "devid_t.h"
#include "volume/vol_env.h"
#include "w_list.h"
#include "w_rc.h"

// One mounted device.
struct device_s {
  static constexpr int max_name = 255;

  char name[max_name + 1] = {};  // as given to mount, always terminated
  uint32_t quota_pages = 0;      // quota_KB / 8, rounded down
  devid_t devid;
  w_link_t link;
};

// Invariants: names are unique in the table, and so are device ids, so one
// file or disk is never mounted under two names. The table has no lock of
// its own: its operations never block and the I/O manager serialises them.
class device_m : public vol_dev_i {
 public:
  device_m();
  // The table must be empty (dismount_all first); a fatal assertion else.
  ~device_m() override;
  device_m(const device_m&) = delete;
  device_m& operator=(const device_m&) = delete;

  // Enters the device, or accepts one already entered under this name (the
  // table is then unchanged). vol_cnt: 1 when the header names a logical
  // volume, else 0. eALREADYMOUNTED when the file is mounted under another
  // name; fcOUTOFMEMORY when no entry can be allocated.
  w_rc_t mount(const char* dev_name, const device_hdr_s& hdr, unsigned& vol_cnt) override;
  // eDEVNOTMOUNTED when no entry has this name.
  w_rc_t dismount(const char* dev_name) override;
  w_rc_t dismount_all() override;
  // Whether an entry has the device id of the named file: a second path to
  // a mounted file counts as mounted.
  bool is_mounted(const char* dev_name) override;
  // The quota rounded down to a multiple of 8 KB; eDEVNOTMOUNTED when no
  // entry has this name.
  w_rc_t quota(const char* dev_name, int64_t& quota_KB) override;
  // Names and ids in mount order. The caller deletes both arrays (delete[]);
  // the names point into the table and live until their device is
  // dismounted. With no entry names is null and ids untouched.
  w_rc_t list_devices(const char**& names, devid_t*& ids, unsigned& count) override;
  // Prints the table to the standard output.
  void dump() const;

  device_s* _find(const char* dev_name) const;
  device_s* _find(const devid_t& devid) const;

 private:
  w_list_t<device_s> _tab;
};
