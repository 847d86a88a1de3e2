// The views of a volume's own structures: its header as the device holds
// it, its store table and its extent map as the buffer pool holds them, and
// their write-back in the storage maintenance mode. Each reads the volume of
// the server thread that runs it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "bpthread.h"
#include "client_desc.h"
#include "interface/sm.h"
#include "records/view_records.h"
#include "stream_errors.h"
#include "tarvthread.h"
#include "view_producers.h"
#include "volume/io.h"
#include "volume_producers.h"
#include "w_endian.h"

bool ViewContext::mayRepairVolumes() {
  if (smu == 0) return false;
  bpthread_t* t = bpthread_t::me();
  bpthread_t* session = t != nullptr ? t->as_pthread() : nullptr;
  const ClientDesc* d =
      session != nullptr ? static_cast<tarvthread_t*>(session)->GetClientDesc() : nullptr;
  return d != nullptr && std::strcmp(d->GetAuthId(), "_SYSTEM") == 0;
}

namespace {

// Where the running thread works: its node, disk and volume.
struct Place {
  uint16_t node = 0;
  uint16_t disk = 0;
  vid_t vol;
};

int threadPlace(Place& p) {
  bpthread_t* t = bpthread_t::me();
  // Views are read by server threads only: the stream is opened by an
  // operator or a maintenance request, both on one.
  if (t == nullptr) return STREAM_REPORT(tarvFAILURE, "a system view read outside a server thread");
  p.node = t->nodeId;
  p.disk = t->diskId;
  p.vol = t->volId;
  return 0;
}

int32_t bitsOf(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t unsignedOf(int32_t v) { return static_cast<uint32_t>(v); }

int refuseRepair(const char* view) {
  return STREAM_REPORT(tarvNOT_AUTHORIZED_FOR_COMMAND, "patching ", view,
                       ": volume structures are written back only in the storage maintenance "
                       "mode, by _SYSTEM");
}

// The device path of a mounted volume into path; false when none is
// mounted under that number.
bool devicePath(vid_t vol, char (&path)[vol_t::max_devname + 1]) {
  io_m::enter();
  const char* name = io_m::dev_name(vol);
  if (name != nullptr) std::snprintf(path, sizeof path, "%s", name);
  io_m::leave(true);
  return name != nullptr;
}

// Molds a row handed to a patch: only a row of the view's own columns is
// read, so that no value is written that was not read.
int readRow(BaseCatalogInfo& r, const Tuple& t, const char* view) {
  const uint32_t columns = t.isNull() || t.length() < 4 ? 0 : w_be::load32(t.body());
  if (columns != static_cast<uint32_t>(r.numattr())) {
    return STREAM_REPORT(tarvBAD_PARAMS, "patching ", view, ": the row holds ", columns,
                         " columns, not the view's ", r.numattr());
  }
  if (int rc = r.load(t)) return STREAM_CALLED(rc);
  return 0;
}

int notMounted(const char* view, vid_t vol) {
  SMError(RC(eBADVOL)) << ELoc(__FILE_NAME__, __LINE__);
  return STREAM_REPORT(tarvSM_ERROR, view, ": volume ", static_cast<unsigned>(vol),
                       " of this thread is not mounted");
}

}  // namespace

// ---------------------------------------------------------------- volumes

int SFOVolumes::Next(Tuple& t, bool& eof) {
  eof = done;
  if (done) return 0;
  Place p;
  if (int rc = threadPlace(p)) return rc;
  char path[vol_t::max_devname + 1] = {};
  const bool mounted = devicePath(p.vol, path);
  // What the device holds, whether or not the storage manager would take
  // it; the columns of a header that could not be read at all stay 0.
  volhdr_t hdr;
  bool raw = false;
  if (mounted) {
    (void)vol_t::read_vhdr(path, hdr);
    (void)vol_t::check_raw_device(path, raw);
  }
  // The identifier is the mounted volume's, not the header's: a patched
  // one takes effect at the next mount.
  lvid_t lvid;
  (void)os_m::vid_to_lvid(p.vol, lvid);
  std::ostringstream lvidText;
  lvidText << lvid;

  Cv_volumesInfo r;
  r.InitNullFields();
  r.set_node_id(p.node);
  r.set_disk_id(p.disk);
  r.set_vol_id(static_cast<uint16_t>(p.vol));
  r.set_name(path);
  r.set_format_version(bitsOf(hdr.format_version()));
  r.set_device_quota_KB(bitsOf(static_cast<uint32_t>(hdr.device_quota_KB())));
  r.set_lvid(lvidText.str().c_str());
  r.set_ext_size(bitsOf(hdr.ext_size()));
  r.set_epid(bitsOf(hdr.epid()));
  r.set_spid(bitsOf(hdr.spid()));
  r.set_num_extents(bitsOf(hdr.num_exts()));
  r.set_hdr_extents(bitsOf(hdr.hdr_exts()));
  r.set_page_size(bitsOf(hdr.page_sz()));
  r.set_is_raw(raw ? 1 : 0);
  if (int rc = builtRow(r, t)) return rc;
  done = true;
  return 0;
}

int SFOVolumes::Patch(Tuple& oldRow, Tuple& newRow) {
  if (!ctx.mayRepairVolumes()) return refuseRepair("SYS_V_VOLUMES");
  Cv_volumesInfo o;
  if (int rc = readRow(o, oldRow, "SYS_V_VOLUMES")) return rc;
  Place p;
  if (int rc = threadPlace(p)) return rc;
  // Another thread's volume: its own producer writes it.
  if (o.get_node_id() != p.node ||
      static_cast<uint16_t>(o.get_vol_id()) != static_cast<uint16_t>(p.vol)) {
    return 0;
  }
  Cv_volumesInfo n;
  if (int rc = readRow(n, newRow, "SYS_V_VOLUMES")) return rc;
  // The identifier is read whole, in the form Next writes, or nothing is
  // written.
  const char* text = n.get_lvid() != nullptr ? n.get_lvid() : "";
  std::istringstream in(text);
  lvid_t lvid;
  in >> lvid;
  const bool whole = !in.fail() && (in >> std::ws, in.peek() == std::char_traits<char>::eof());
  if (!whole) {
    return STREAM_REPORT(tarvBAD_PARAMS, "patching SYS_V_VOLUMES: LVID \"", text,
                         "\" is not a logical volume id of the form a.b.c.d:n");
  }
  // A repair tool: the values go in as they come, held against no rule of
  // the storage manager (FORMAT_VERSION -1 becomes 4294967295).
  volhdr_t hdr;
  hdr.set_format_version(unsignedOf(n.get_format_version()));
  hdr.set_device_quota_KB(unsignedOf(n.get_device_quota_KB()));
  hdr.set_lvid(lvid);
  hdr.set_ext_size(unsignedOf(n.get_ext_size()));
  hdr.set_epid(unsignedOf(n.get_epid()));
  hdr.set_spid(unsignedOf(n.get_spid()));
  hdr.set_num_exts(unsignedOf(n.get_num_extents()));
  hdr.set_hdr_exts(unsignedOf(n.get_hdr_extents()));
  hdr.set_page_sz(unsignedOf(n.get_page_size()));

  char path[vol_t::max_devname + 1] = {};
  if (!devicePath(p.vol, path)) return notMounted("SYS_V_VOLUMES", p.vol);
  // The header keeps the device quota in 64 bits, the column in 32: writing
  // the column back would cut a quota of 4 TiB or more to its low bits. A
  // header that cannot be read is written all the same (this is its repair).
  volhdr_t onDevice;
  if (!vol_t::read_vhdr(path, onDevice).is_error() && onDevice.device_quota_KB() > UINT32_MAX) {
    return STREAM_REPORT(tarvBAD_PARAMS, "patching SYS_V_VOLUMES: the device quota of ",
                         onDevice.device_quota_KB(),
                         " KB does not fit DEVICE_QUOTA_KB's 32 bits; the header is left as it is");
  }
  // Where the blocks go follows the device, as when it was formatted: a
  // file gets the copy at byte 0 as well, a raw partition keeps its label.
  bool raw = false;
  w_rc_t rc = vol_t::check_raw_device(path, raw);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  int fd = -1;
  rc = sthread_t::open(path, sthread_t::io_local | sthread_t::io_rdwr, 0666, fd);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  const w_rc_t written = vol_t::write_vhdr(fd, hdr, raw);
  const w_rc_t closed = sthread_t::close(fd);
  if (written.is_error()) return STREAM_SM_FAILED(written);
  if (closed.is_error()) return STREAM_SM_FAILED(closed);
  return 0;
}

// ------------------------------------------------------------- map reader

template <class PageT, class EntryT>
w_rc_t MapReader<PageT, EntryT>::fix(uint32_t i, latch_mode_t mode) {
  const uint32_t page = _first.page + i / PageT::num_entries;
  if (_page.is_fixed() && _fixed == page && _page.latch_mode() >= mode) return RCOK;
  unfix();
  lpid_t pid = _first;
  pid.page = page;
  W_DO(_page.fix(pid, mode));
  _fixed = page;
  return RCOK;
}

template <class PageT, class EntryT>
w_rc_t MapReader<PageT, EntryT>::get(uint32_t i, EntryT& out) {
  W_DO(fix(i, LATCH_SH));
  out = _page.get(static_cast<int>(i % PageT::num_entries));
  return RCOK;
}

template <class PageT, class EntryT>
w_rc_t MapReader<PageT, EntryT>::put(uint32_t i, const EntryT& e) {
  W_DO(fix(i, LATCH_EX));
  uint8_t bytes[EntryT::size];
  e.store(bytes);
  const int at = static_cast<int>(i % PageT::num_entries) * EntryT::size;
  return _page.splice(0, at, EntryT::size, cvec_t(bytes, EntryT::size));
}

template class MapReader<stnode_p, stnode_t>;
template class MapReader<extlink_p, extlink_t>;

// --------------------------------------------------------- the map walks

namespace {

// The first page of the map and the entry count of a mounted volume, read
// while nothing can dismount it; false when none is mounted.
template <class F>
bool mountedMap(vid_t vol, F firstPage, lpid_t& first, uint32_t& count) {
  io_m::enter();
  const vol_t* v = io_m::_find(vol);
  if (v != nullptr) {
    first = firstPage(*v);
    count = v->num_exts();
  }
  io_m::leave(true);
  return v != nullptr;
}

}  // namespace

template <class PageT, class EntryT>
int SFOVolumeMap<PageT, EntryT>::Start() {
  done = true;
  next = 0;
  count = 0;
  delete reader;
  reader = nullptr;
  Place p;
  if (int rc = threadPlace(p)) return rc;
  nodeId = p.node;
  volId = p.vol;
  lpid_t first;
  if (!mountedMap(
          p.vol, [this](const vol_t& v) { return firstPage(v); }, first, count)) {
    return notMounted(viewName(), p.vol);
  }
  reader = new MapReader<PageT, EntryT>(first);
  done = count == 0;
  return 0;
}

template <class PageT, class EntryT>
int SFOVolumeMap<PageT, EntryT>::Next(Tuple& t, bool& eof) {
  // Without a Start there is nothing to walk.
  eof = done || reader == nullptr;
  if (eof) return 0;
  EntryT e;
  const w_rc_t rc = reader->get(next, e);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  if (int r = MakeRow(next, e, t)) return r;
  if (++next >= count) {
    done = true;
    reader->unfix();
  }
  return 0;
}

template <class PageT, class EntryT>
int SFOVolumeMap<PageT, EntryT>::Patch(Tuple& oldRow, Tuple& newRow) {
  if (!ctx.mayRepairVolumes()) return refuseRepair(viewName());
  int32_t node = 0, vol = 0, entry = 0;
  if (int rc = ReadKey(oldRow, node, vol, entry)) return rc;
  Place p;
  if (int rc = threadPlace(p)) return rc;
  if (node != p.node || static_cast<uint16_t>(vol) != static_cast<uint16_t>(p.vol)) return 0;
  lpid_t first;
  uint32_t entries = 0;
  if (!mountedMap(
          p.vol, [this](const vol_t& v) { return firstPage(v); }, first, entries)) {
    return notMounted(viewName(), p.vol);
  }
  // Past the last entry lie other pages of the volume, or none.
  if (static_cast<uint32_t>(entry) >= entries) {
    return STREAM_REPORT(tarvBAD_PARAMS, "patching ", viewName(), ": entry ",
                         static_cast<uint32_t>(entry), " is not below the volume's ", entries,
                         " entries");
  }
  MapReader<PageT, EntryT> map(first);
  EntryT e;
  w_rc_t rc = map.get(static_cast<uint32_t>(entry), e);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  if (int r = Apply(newRow, e)) return r;
  rc = map.put(static_cast<uint32_t>(entry), e);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  return 0;
}

template class SFOVolumeMap<stnode_p, stnode_t>;
template class SFOVolumeMap<extlink_p, extlink_t>;

// ----------------------------------------------------------------- stores

int SFOStores::MakeRow(uint32_t i, const stnode_t& e, Tuple& t) {
  Cv_storesInfo& r = rec;
  r.InitNullFields();
  r.set_node_id(nodeId);
  r.set_vol_id(static_cast<uint16_t>(volId));
  r.set_entry_num(bitsOf(i));
  r.set_head(bitsOf(e.head));
  r.set_eff(e.eff);
  r.set_flags(e.flags);
  r.set_deleting(e.deleting);
  return builtRow(r, t);
}

int SFOStores::ReadKey(const Tuple& row, int32_t& node, int32_t& vol, int32_t& entry) {
  Cv_storesInfo r;
  if (int rc = readRow(r, row, "SYS_V_STORES")) return rc;
  node = r.get_node_id();
  vol = r.get_vol_id();
  entry = r.get_entry_num();
  return 0;
}

int SFOStores::Apply(const Tuple& row, stnode_t& e) {
  Cv_storesInfo r;
  if (int rc = readRow(r, row, "SYS_V_STORES")) return rc;
  e.head = unsignedOf(r.get_head());
  e.eff = static_cast<uint16_t>(r.get_eff());
  e.flags = static_cast<uint16_t>(r.get_flags());
  e.deleting = static_cast<uint16_t>(r.get_deleting());
  return 0;
}

// ---------------------------------------------------------------- extents

void SFOExtents::pmapText(const Pmap& m, char out[9]) {
  for (int i = 0; i < 8; ++i) out[i] = m.is_set(i) ? '1' : '0';
  out[8] = '\0';
}

Pmap SFOExtents::pmapOf(const char* text) {
  Pmap m;
  for (int i = 0; text != nullptr && i < 8 && text[i] != '\0'; ++i) {
    if (text[i] == '1') m.set(i);
  }
  return m;
}

int SFOExtents::MakeRow(uint32_t i, const extlink_t& e, Tuple& t) {
  char pmap[9];
  pmapText(e.pmap, pmap);
  Cv_extentsInfo& r = rec;
  r.InitNullFields();
  r.set_node_id(nodeId);
  r.set_vol_id(static_cast<uint16_t>(volId));
  r.set_entry_num(bitsOf(i));
  r.set_Pmap(pmap);
  r.set_next(bitsOf(e.next));
  r.set_prev(bitsOf(e.prev));
  r.set_owner(bitsOf(e.owner));
  return builtRow(r, t);
}

int SFOExtents::ReadKey(const Tuple& row, int32_t& node, int32_t& vol, int32_t& entry) {
  Cv_extentsInfo r;
  if (int rc = readRow(r, row, "SYS_V_EXTENTS")) return rc;
  node = r.get_node_id();
  vol = r.get_vol_id();
  entry = r.get_entry_num();
  return 0;
}

int SFOExtents::Apply(const Tuple& row, extlink_t& e) {
  Cv_extentsInfo r;
  if (int rc = readRow(r, row, "SYS_V_EXTENTS")) return rc;
  e.pmap = pmapOf(r.get_Pmap());
  e.next = unsignedOf(r.get_next());
  e.prev = unsignedOf(r.get_prev());
  e.owner = unsignedOf(r.get_owner());
  return 0;
}
