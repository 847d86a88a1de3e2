// The device table: a short list in mount order, searched linearly (a
// process mounts a handful of devices).
#include "volume/device.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <new>

#include "volume/vol_fmt.h"
#include "w_error.h"

// Keeps an intrusive list of heap-allocated entries that the table owns: mount allocates and
// appends them, dismount and dismount_all unlink and delete them. The two _find overloads carry
// every lookup, one by exact name and one by device id, and the id lookup is what catches a second
// path to the same file.
device_m::device_m() : _tab(offsetof(device_s, link)) {}

device_m::~device_m() { w_assert(_tab.is_empty()); }

w_rc_t device_m::mount(const char* dev_name, const device_hdr_s& hdr, unsigned& vol_cnt) {
  if (!_find(dev_name)) {
    const devid_t id(dev_name);
    // The name is not in the table, so a match on the id means the same device is entered under
    // another name.
    if (_find(id)) return RC(eALREADYMOUNTED);
    device_s* d = new (std::nothrow) device_s;
    if (!d) return RC(fcOUTOFMEMORY);
    std::strncpy(d->name, dev_name, device_s::max_name);
    d->name[device_s::max_name] = '\0';
    // Whole 8 KB pages only: 1001 KB gives 125 pages, which quota() reports as 1000 KB.
    d->quota_pages = static_cast<uint32_t>(hdr.quota_KB / 8);
    d->devid = id;
    _tab.append(d);
  }
  vol_cnt = hdr.lvid == lvid_t::null ? 0 : 1;
  return RCOK;
}

w_rc_t device_m::dismount(const char* dev_name) {
  device_s* d = _find(dev_name);
  if (!d) return RC(eDEVNOTMOUNTED);
  // The link is part of the entry, so it must leave the list before the memory is freed.
  d->link.detach();
  delete d;
  return RCOK;
}

w_rc_t device_m::dismount_all() {
  while (device_s* d = _tab.pop()) delete d;
  w_assert(_tab.is_empty());
  return RCOK;
}

bool device_m::is_mounted(const char* dev_name) { return _find(devid_t(dev_name)) != nullptr; }

w_rc_t device_m::quota(const char* dev_name, int64_t& quota_KB) {
  const device_s* d = _find(dev_name);
  if (!d) return RC(eDEVNOTMOUNTED);
  // Widened before multiplying, so a large page count cannot overflow 32 bits.
  quota_KB = int64_t(d->quota_pages) * 8;
  return RCOK;
}

w_rc_t device_m::list_devices(const char**& names, devid_t*& ids, unsigned& count) {
  count = _tab.num_members();
  if (count == 0) {
    names = nullptr;
    return RCOK;
  }
  names = new (std::nothrow) const char*[count];
  if (!names) {
    count = 0;
    return RC(fcOUTOFMEMORY);
  }
  ids = new (std::nothrow) devid_t[count];
  // Frees the first array, so a failed call leaves the caller nothing to delete.
  if (!ids) {
    delete[] names;
    names = nullptr;
    count = 0;
    return RC(fcOUTOFMEMORY);
  }
  w_list_i<device_s> it(_tab);
  for (unsigned i = 0; device_s* d = it.next(); ++i) {
    names[i] = d->name;
    ids[i] = d->devid;
  }
  return RCOK;
}

void device_m::dump() const {
  std::cout << "DEVICE TABLE: " << std::endl;
  w_list_i<device_s> it(_tab);
  while (const device_s* d = it.next()) {
    std::cout << d->name << "  id:" << d->devid << "  quota = " << d->quota_pages << std::endl;
  }
}

device_s* device_m::_find(const char* dev_name) const {
  w_list_i<device_s> it(_tab);
  while (device_s* d = it.next()) {
    if (std::strcmp(d->name, dev_name) == 0) return d;
  }
  return nullptr;
}

device_s* device_m::_find(const devid_t& devid) const {
  w_list_i<device_s> it(_tab);
  while (device_s* d = it.next()) {
    if (d->devid == devid) return d;
  }
  return nullptr;
}
