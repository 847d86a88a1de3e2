// The producers of the per-disk views of a volume's own structures: its
// header (SYS_V_VOLUMES), store table (SYS_V_STORES) and extent map
// (SYS_V_EXTENTS), the three views that can be written back in the storage
// maintenance mode; and of how its space is used: SYS_V_DISK_STATS,
// SYS_V_STORE_STATS (pages of every named file and index) and
// SYS_V_DIRECTORIES (every named store with its directory entry). Each runs
// in the server thread that serves the disk, on that thread's volume.
#pragma once

#include <cstdint>

#include "base/sm_s.h"
#include "in_func_stream.h"
#include "records/view_records.h"
#include "volume/vol.h"

class scan_index_i;

// How often a statistics request is asked again while the storage manager
// answers that the store changed under its walk; then error 3.
constexpr int kStatsRetries = 100;

// The longest name a volume's name index holds (its key type "b*1000").
constexpr uint32_t kNameIndexKeyMax = 1000;

// SYS_V_VOLUMES: one row, the header on the device of the thread's volume.
class SFOVolumes : public SysFunctionObject {
 public:
  explicit SFOVolumes(ViewContext& c) : ctx(c) {}
  int Start() override {
    done = false;
    return 0;
  }
  int Next(Tuple& t, bool& eof) override;
  // Rewrites the header from newRow's header columns; the old row chooses
  // the volume. Maintenance mode and "_SYSTEM" only.
  int Patch(Tuple& oldRow, Tuple& newRow) override;

 private:
  ViewContext& ctx;
  bool done = false;
};

// One entry of a volume's map pages at a time, through the buffer pool: the
// page of the last entry read stays fixed (share latch) until the walk
// leaves it or the reader is destroyed. A page that cannot be fixed is an
// error returned, never a process stop.
template <class PageT, class EntryT>
class MapReader {
 public:
  // first: the volume's first page of this map (store 0).
  explicit MapReader(const lpid_t& first) : _first(first) {}
  ~MapReader() { unfix(); }
  MapReader(const MapReader&) = delete;
  MapReader& operator=(const MapReader&) = delete;

  w_rc_t get(uint32_t i, EntryT& out);
  // Replaces entry i's stored bytes in one logged change of its page.
  w_rc_t put(uint32_t i, const EntryT& e);
  void unfix() {
    if (_page.is_fixed()) _page.unfix();
  }

 private:
  w_rc_t fix(uint32_t i, latch_mode_t mode);

  lpid_t _first;
  PageT _page;
  uint32_t _fixed = 0;  // page number held while _page is fixed
};

using StoreMapReader = MapReader<stnode_p, stnode_t>;
using ExtentMapReader = MapReader<extlink_p, extlink_t>;

// The walk shared by SYS_V_STORES and SYS_V_EXTENTS: every entry of one map
// of the thread's volume, 0 first, as many as the mounted volume has
// extents. The layout is the mounted volume's, never a header on the device
// that a patch changed and no mount has read.
template <class PageT, class EntryT>
class SFOVolumeMap : public SysFunctionObject {
 public:
  explicit SFOVolumeMap(ViewContext& c) : ctx(c) {}
  ~SFOVolumeMap() override { delete reader; }
  // Error 3 ("invalid volume id") when the thread's volume is not mounted;
  // the view then has no rows.
  int Start() override;
  int Next(Tuple& t, bool& eof) override;
  // Writes newRow's changeable columns into the entry the old row names.
  // Maintenance mode and "_SYSTEM" only; ENTRY_NUM must lie below the
  // volume's extent count.
  int Patch(Tuple& oldRow, Tuple& newRow) override;

 protected:
  // The row of entry i into t.
  virtual int MakeRow(uint32_t i, const EntryT& e, Tuple& t) = 0;
  // The key columns of a row: 0 or mold's error.
  virtual int ReadKey(const Tuple& row, int32_t& node, int32_t& vol, int32_t& entry) = 0;
  // e with the changeable columns of the row: 0 or mold's error, e then
  // unchanged.
  virtual int Apply(const Tuple& row, EntryT& e) = 0;
  virtual const char* viewName() const = 0;
  // The first page of this map on a mounted volume.
  virtual lpid_t firstPage(const vol_t& v) const = 0;

  ViewContext& ctx;
  uint16_t nodeId = 0;
  vid_t volId;

 private:
  bool done = false;
  MapReader<PageT, EntryT>* reader = nullptr;  // owned
  uint32_t next = 0;
  uint32_t count = 0;
};

// SYS_V_STORES: one row per store-table entry.
class SFOStores : public SFOVolumeMap<stnode_p, stnode_t> {
 public:
  using SFOVolumeMap::SFOVolumeMap;

 protected:
  int MakeRow(uint32_t i, const stnode_t& e, Tuple& t) override;
  int ReadKey(const Tuple& row, int32_t& node, int32_t& vol, int32_t& entry) override;
  int Apply(const Tuple& row, stnode_t& e) override;
  const char* viewName() const override { return "SYS_V_STORES"; }
  lpid_t firstPage(const vol_t& v) const override { return v.first_stnode_page(); }

 private:
  // One record for every row: its tuple layout is made once.
  Cv_storesInfo rec;
};

// SYS_V_EXTENTS: one row per extent-map entry.
class SFOExtents : public SFOVolumeMap<extlink_p, extlink_t> {
 public:
  using SFOVolumeMap::SFOVolumeMap;

  // The page map as eight "1"/"0" characters, page 0 first, and back: a
  // "1" at position i sets page i; any other character, or a text shorter
  // than eight, leaves the page clear.
  static void pmapText(const Pmap& m, char out[9]);
  static Pmap pmapOf(const char* text);

 protected:
  int MakeRow(uint32_t i, const extlink_t& e, Tuple& t) override;
  int ReadKey(const Tuple& row, int32_t& node, int32_t& vol, int32_t& entry) override;
  int Apply(const Tuple& row, extlink_t& e) override;
  const char* viewName() const override { return "SYS_V_EXTENTS"; }
  lpid_t firstPage(const vol_t& v) const override { return v.first_extlink_page(); }

 private:
  // One record for every row: its tuple layout is made once.
  Cv_extentsInfo rec;
};

// SYS_V_DISK_STATS: one row, the space of the thread's volume.
class SFODiskStats : public SysFunctionObject {
 public:
  explicit SFODiskStats(ViewContext& c) : ctx(c) {}
  int Start() override {
    done = false;
    return 0;
  }
  int Next(Tuple& t, bool& eof) override;

 private:
  ViewContext& ctx;
  bool done = false;
};

// The walk of the name index of the thread's disk shared by
// SYS_V_STORE_STATS and SYS_V_DIRECTORIES: every entry in key order. A call
// after the end fails with error 3 (the scan refuses it).
class SFONameIndex : public SysFunctionObject {
 public:
  explicit SFONameIndex(ViewContext& c) : ctx(c) {}
  ~SFONameIndex() override;
  // Opens the scan; a failure to open shows at the first Next.
  int Start() override;
  int Next(Tuple& t, bool& eof) override;

 protected:
  // The row of the entry named name (NUL-terminated) for store.
  virtual int MakeRow(const char* name, const stid_t& store, Tuple& t) = 0;
  ViewContext& ctx;

 private:
  scan_index_i* scan = nullptr;  // owned
};

// SYS_V_STORE_STATS: the reserved and allocated pages of each named file
// or index, with those of its large-record store.
class SFOStoreStats : public SFONameIndex {
 public:
  using SFONameIndex::SFONameIndex;

 protected:
  int MakeRow(const char* name, const stid_t& store, Tuple& t) override;

 private:
  // One record for every row: its tuple layout is made once.
  Cv_store_statsInfo rec;
};

// SYS_V_DIRECTORIES: each named store with its store-directory entry.
class SFODirectories : public SFONameIndex {
 public:
  using SFONameIndex::SFONameIndex;

  // The key components' text: per component its letter, "*" when of
  // variable length, its length in decimal ("b*1000", "i4"). At most
  // sinfo_s::max_keys components are read.
  static void keyText(const uint8_t* kc, uint32_t nkc, char* out, size_t n);

 protected:
  int MakeRow(const char* name, const stid_t& store, Tuple& t) override;

 private:
  // One record for every row: its tuple layout is made once.
  Cv_directoriesInfo rec;
};
