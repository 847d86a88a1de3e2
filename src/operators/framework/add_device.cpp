// AddDevice: the message with the new device appended to its node's record,
// the data server's walk over the devices it does not use yet, and the
// catalog's rows on the coordinator.
#include "framework/add_device.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "client_desc.h"
#include "config_info.h"
#include "core/new_catalog.h"
#include "error.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "interface/sm.h"
#include "local.h"
#include "local/init_device.h"
#include "local/root_entry.h"
#include "opthread.h"
#include "pcomm.h"
#include "save_error.h"
#include "valise.h"

namespace {

// Records the reason with the caller's file and line and returns the code, so a check can refuse
// in a single return statement. A null name is printed as nothing.
int badParams(const char* why, const char* name, const char* file, int line) {
  IntError(tarvBAD_PARAMS) << why << " " << (name != nullptr ? name : "") << ELoc(file, line);
  return tarvBAD_PARAMS;
}

}  // namespace

// Only stores its arguments and returns 0 whatever they are. The node is checked in
// placementRequirement; the volume id, the size and the length of the name are checked in pack.
int AddDevice::initialize(int node, int volId, const char_array_t& name, unsigned int size,
                          int type, const char_array_t& vdev, bool format) {
  devNode = node;
  devVolId = volId;
  devName = name;
  devSize = size;
  devType = type;
  vdevName = vdev;
  devFormat = format;
  return 0;
}

int AddDevice::placementRequirement(bool& fixed, Placement& p) const {
  fixed = true;
  // Must come before the cast: the default -1 would turn into 4294967295 as an unsigned node.
  if (devNode < 0) return saveError(tarvBAD_PARAMS, __FILE_NAME__, __LINE__);
  return p.initOneDisk(static_cast<unsigned>(devNode), 0);
}

// Makes each of its checks before the first item goes into v. What it appends is also kept in
// _added, which doFinalProcessing hands to the configuration source once the catalog has accepted
// the device.
int AddDevice::pack(Valise& v) {
  if (devVolId < 1 || devVolId > kMaxVolId)
    return badParams("volume id out of range for device", devName, __FILE_NAME__, __LINE__);
  // The record's size is an int32_t; a value above 2147483647 would not fit and would come out
  // negative.
  if (devSize > static_cast<unsigned>(INT32_MAX))
    return badParams("device size too large for", devName, __FILE_NAME__, __LINE__);
  config_source_t* source = MasterPComm != nullptr ? MasterPComm->configSource() : nullptr;
  if (source == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  Valise own;
  uint32_t kb = 0;
  if (int r = source->packConfigInfo(devNode, own, kb))
    return traceError(r, __FILE_NAME__, __LINE__);
  // The source's bytes are this process's own: read back trusted.
  config_node_t node;
  own.unpackNodeInfo(node);
  // A negative count becomes an empty list; cast directly to size_t it would ask for an enormous
  // one.
  std::vector<config_dev_t> devs(static_cast<size_t>(node.dev_count > 0 ? node.dev_count : 0));
  for (config_dev_t& d : devs) {
    own.unpackDevInfo(d);
    // Sees this node's devices only. An id in use on another node passes here and is left to the
    // catalog in doFinalProcessing.
    if (d.volid == devVolId)
      return badParams("volume id already in use by", d.name, __FILE_NAME__, __LINE__);
  }
  // Equality is refused too, because one more device is about to be appended.
  if (static_cast<int32_t>(devs.size()) >= config_node_t::max_devices)
    return badParams("no room for another device on the node of", devName, __FILE_NAME__, __LINE__);
  // The catalog enters the device only after the data server ran: the
  // record it ships must already hold it.
  config_dev_t added;
  added.volid = devVolId;
  if (!config_copy_text(added.name, sizeof added.name, devName))
    return badParams("device name too long", devName, __FILE_NAME__, __LINE__);
  added.size = static_cast<int32_t>(devSize);
  added.type = devType;
  added.node_id = devNode;
  // Taken before push_back, so it is the new device's zero-based position: on a node whose record
  // holds one device, the added one gets offset 1.
  added.offset = static_cast<int32_t>(devs.size());
  added.is_catalog = false;
  devs.push_back(added);
  _added = added;
  _packed = true;
  // Has to be raised to match the list, since the receiver reads as many device records as the
  // node record announces.
  node.dev_count = static_cast<int32_t>(devs.size());

  statsEntry()->opcode = tarv_op_t::ADD_DEVICE;
  v.packAnInt(tarv_op_t::ADD_DEVICE);
  v.packABool(devFormat);
  // One node record follows; start refuses any other count.
  v.packAnInt(1);
  v.packNodeInfo(node);
  for (const config_dev_t& d : devs) v.packDevInfo(d);
  return 0;
}

int AddDevice::checkDevicePath(const char* name, bool format) {
  if (name == nullptr || name[0] == '\0')
    return badParams("empty device name", name, __FILE_NAME__, __LINE__);
  open_how how{};
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the type check below then refuses both. O_CREAT
  // comes with format alone, so a plain mount does not create a missing file.
  how.flags =
      static_cast<uint64_t>(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (format ? O_CREAT : 0));
  // openat2 refuses a non-zero mode when O_CREAT is absent.
  how.mode = format ? 0600 : 0;
  // Absolute names, ".." above the directory and links out of it fail.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  do fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    IntError(tarvBAD_PARAMS) << "device " << name << " is not a file beneath the data directory: "
                             << std::strerror(errno) << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  struct stat st {};
  // Asks the open descriptor and not the name, so the answer is about the very file that was
  // opened.
  const bool statted = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!statted || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
    return badParams("device is neither a file nor a block device:", name, __FILE_NAME__, __LINE__);
  // The size is asked of regular files only; for a block device st_size is 0 on Linux and tells
  // nothing about its contents.
  if (format && S_ISREG(st.st_mode) && st.st_size > 0)
    return badParams("device already holds data, not formatted:", name, __FILE_NAME__, __LINE__);
  return 0;
}

// Runs on the data server. The record is checked as a whole first, then the devices beyond
// num_disks are taken in order, and the new count is published last.
int AddDevice::start(Valise& v) {
  bool format = false;
  v.unpackABool(format);
  config_info_t cfg;
  v.unpackConfigInfo(cfg);
  // One check covers both reads above, since the valise keeps its error. It must pass before
  // dev_info[0] is used.
  if (v.error() != 0 || cfg.num_nodes != 1)
    return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  if (Local == nullptr) return saveError(tarvBAD_PARAMS, __FILE_NAME__, __LINE__);
  const int32_t count = cfg.device_count(0);
  // Positions up to count - 1 index the arrays of Local below, so count is held to max_disks.
  if (count > local_t::max_disks) return saveError(tarvCORRUPT_ARG_DATA, __FILE_NAME__, __LINE__);
  // A record no longer than the volumes is stale (it lacks devices this
  // data server has): the new device would come into use nowhere.
  if (count <= Local->num_disks) {
    IntError(tarvBAD_PARAMS) << "no new device in the record of " << count
                             << " devices for a data server with " << Local->num_disks << " volumes"
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  opthread_t* me = opthread_t::me();
  // A device's position in the record is also its slot in Local: with 3 volumes and a record of 5,
  // indexes 3 and 4 are handled and the count becomes 5.
  int32_t i = Local->num_disks;
  for (; i < count; ++i) {
    const config_dev_t& d = cfg.dev_info[0][i];
    // The upper bound also makes the cast to uint16_t below exact.
    if (d.volid < 1 || d.volid > kMaxVolId || d.is_catalog)
      return badParams("device record refused:", d.name, __FILE_NAME__, __LINE__);
    if (int r = checkDevicePath(d.name, format)) return traceError(r, __FILE_NAME__, __LINE__);
    Local->vols[i] = vid_t(static_cast<uint16_t>(d.volid));
    // Formatting and mounting run outside the distributed transaction.
    xct_t* x = me != nullptr ? me->xct() : nullptr;
    if (x != nullptr) me->detach_xct(x);
    const int r = initDevice(format, d.name, d.size, Local->vols[i]);
    // Comes before r is looked at, so the thread has its transaction back on the failure path too,
    // and create_root_entry runs with it attached.
    if (x != nullptr) me->attach_xct(x);
    if (r != 0) return traceError(r, __FILE_NAME__, __LINE__);
    if (int e = create_root_entry(Local->vols[i], Local->root_index[i], i, format))
      return traceError(e, __FILE_NAME__, __LINE__);
  }
  // Raised in one step after the loop: a failure at any device returns earlier and leaves its slot
  // outside the count.
  if (i > Local->num_disks) Local->num_disks = i;
  return 0;
}

// Back on the coordinator: first the physical device, then the virtual one, then the configuration
// source. An error from either catalog call ends it there.
int AddDevice::doFinalProcessing() {
  SessionCatalog* cat = sessionCatalog();
  NewCatalog* nc = cat != nullptr ? cat->GetNewCatalog() : nullptr;
  if (nc == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (int r = nc->AddDevice(devName, devVolId, devNode, static_cast<int>(devSize), devType))
    return traceError(r, __FILE_NAME__, __LINE__);
  int vdId = devVolId;
  if (int r = nc->AddVDevice(vdevName, vdId, 0, static_cast<const int*>(nullptr), "TERMINAL"))
    return traceError(r, __FILE_NAME__, __LINE__);
  // Comes last, because pack builds its records from this source and would otherwise ship a device
  // the catalog refused. Without an earlier pack _added holds no device, hence the test of
  // _packed.
  if (_packed && MasterPComm != nullptr && MasterPComm->configSource() != nullptr)
    MasterPComm->configSource()->addDevice(_added);
  return 0;
}
