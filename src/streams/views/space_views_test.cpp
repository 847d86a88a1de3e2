// Tests of the views of a volume's space on scratch volumes, with the
// disk's name index faked by a "b*1000" B+-tree: disk statistics of n
// extents checked against the extent map and store table, store statistics
// of files, an index and a large-record store checked against their extent
// chains, a chain that keeps changing under the count, long names, names of
// stores that do not exist, directory rows of a file and an INT B+-tree, and
// reads past the end.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "records/view_records.h"
#include "volume_producers.h"
#include "volume_view_fixture.h"
#include "w_endian.h"

namespace {

// Tests call nameIndex first, fill the index with enter, then read a view and compare it with
// pagesOf, which counts the same pages independently through SYS_V_EXTENTS. Bodies run inside
// onDisk because the producers take disk and volume from the current server thread.
class SpaceViewTest : public view_testing::VolumeViewTest {
 protected:
  // A new name index on vol, registered as the index of the thread's disk.
  stid_t nameIndex(vid_t vol) {
    stid_t idx;
    // SFONameIndex::Start copies the root_index entry of the thread's disk into its scan, so the
    // index has to be registered before a name-index view is opened.
    SM_EXPECT_OK(os_m::create_index(vol, sinfo_s::t_uni_btree, smlevel_3::t_regular, "b*1000",
                                    smlevel_0::t_cc_modkvl, idx));
    runtime.root_index[kDisk] = idx;
    return idx;
  }
  static void enter(const stid_t& idx, const std::string& name, const stid_t& store) {
    // Encodes the 8-byte element SFONameIndex::Next decodes: volume in bytes 0-1, zero in 2-3,
    // store number in 4-7, all big-endian. Volume 5, store 258 becomes 00 05 00 00 00 00 01 02.
    // Whether the store exists is not checked here, and one test relies on that.
    unsigned char el[8];
    w_be::store16(el, static_cast<uint16_t>(store.vol));
    w_be::store16(el + 2, 0);
    w_be::store32(el + 4, store.store);
    SM_EXPECT_OK(os_m::create_assoc(idx, cvec_t(name.data(), name.size()), cvec_t(el, 8)));
  }

  // Reserved and allocated pages of the extents store owns, by the extents
  // view (extent 0 never counts).
  struct Pages {
    // The zero defaults let Pages{} stand for a store that owns nothing, which the large-store
    // comparison uses for an index.
    int reserved = 0;
    int allocated = 0;
  };
  // Store 0 means every owner. An owned extent reserves all its 8 pages, while only the '1'
  // letters of its map count as allocated: two extents with maps "11110000" and "10000000" give 16
  // reserved and 5 allocated. Extents with owner 0 belong to no store and are skipped.
  Pages pagesOf(uint32_t store) {
    Pages p;
    for (const Tuple& t : view("SYS_V_EXTENTS")) {
      auto r = as<Cv_extentsInfo>(t);
      if (r.get_entry_num() == 0 || r.get_owner() == 0) continue;
      if (store != 0 && r.get_owner() != static_cast<int>(store)) continue;
      p.reserved += 8;
      for (const char* c = r.get_Pmap(); *c; ++c) p.allocated += *c == '1';
    }
    return p;
  }

  // Reads the view to its end, then once more: the scan refuses that call.
  std::vector<Tuple> viewAndOneMore(const char* name) {
    FunctionInputStream s(repair);
    EXPECT_EQ(s.open(name), 0) << errors();
    std::vector<Tuple> rows = view_testing::readAll(s);
    Tuple t;
    bool eof = false;
    // readAll has already consumed the end, so this step is refused with an error.
    // SFONameIndex::Next then takes eof from the scan itself, which is why an error and a true eof
    // arrive together.
    EXPECT_EQ(s.getNextTuple(t, eof), tarvSM_ERROR);
    EXPECT_TRUE(eof);
    EXPECT_NE(errors().find("end of scan"), std::string::npos) << errors();
    clearErrors();
    return rows;
  }
};

// ------------------------------------------------------------- disk stats

TEST_F(SpaceViewTest, DiskStatisticsOfNExtentsAgreeWithTheMaps) {
  const vid_t other = bigVolume("other", 200 * 64);
  // The producer asks for the volume of the current thread, so onDisk is what points the same view
  // at each volume in turn.
  for (const vid_t vol : {env.vid, other}) {
    SCOPED_TRACE(static_cast<unsigned>(vol));
    onDisk(vol, [&] {
      stid_t fid;
      SM_EXPECT_OK(os_m::create_file(vol, fid, smlevel_3::t_regular, serial_t::null, 0));
      fill(fid, {stream_testing::record(5000, 1), stream_testing::record(5000, 2)});
      FunctionInputStream s(repair);
      ASSERT_EQ(s.open("SYS_V_DISK_STATS"), 0);
      std::vector<Tuple> rows = view_testing::readAll(s);
      // A failed ASSERT leaves only this lambda, so the other volume is still checked.
      ASSERT_EQ(rows.size(), 1u);
      auto r = as<Cv_disk_statsInfo>(rows[0]);
      const vol_t* v = io_m::_find(vol);
      const int n = static_cast<int>(v->num_exts());
      // This view takes the node id from the stream's context, unlike SYS_V_DIRECTORIES, which
      // takes the thread's own and is checked against kNode.
      EXPECT_EQ(r.get_node_id(), 3);  // the data server's
      EXPECT_EQ(r.get_disk_id(), kDisk);
      // Sizes are reported in pages and an extent has 8, so 200 extents would read as 1600 pages.
      // The store limit below equals the extent count itself and is not multiplied.
      EXPECT_EQ(r.get_total_pages(), 8 * n);
      EXPECT_EQ(r.get_max_stores(), n);
      EXPECT_EQ(r.get_system_pages(), 8 * static_cast<int>(v->hdr_exts()));
      // Nothing is written between reading the row and this count, so both describe the same
      // extent map; a store filled in between would make them disagree.
      const Pages all = pagesOf(0);
      EXPECT_EQ(r.get_reserved_pages(), all.reserved);
      EXPECT_EQ(r.get_allocated_pages(), all.allocated);
      EXPECT_GT(r.get_allocated_pages(), 0);
      EXPECT_LE(r.get_allocated_pages(), r.get_reserved_pages());
      int stores = 0;
      for (const Tuple& t : view("SYS_V_STORES")) {
        auto e = as<Cv_storesInfo>(t);
        // A store counts as allocated when it has a head extent; entry 0 is left out, as it is for
        // extents.
        if (e.get_entry_num() != 0 && e.get_head() != 0) ++stores;
      }
      EXPECT_EQ(r.get_allocated_stores(), stores);
      // One row: the next read ends.
      Tuple t;
      bool eof = false;
      // The producer's done flag answers this read with a plain end. Name-index views differ: they
      // report the end once and refuse a further step with an error.
      EXPECT_EQ(s.getNextTuple(t, eof), 0);
      EXPECT_TRUE(eof);
    });
  }
}

TEST_F(SpaceViewTest, DiskStatisticsOfAVolumeThatIsNotMountedFailWithoutARow) {
  onDisk(vid_t(4321), [&] {
    FunctionInputStream s(repair);
    // Opening succeeds even here, because the volume is first consulted when a row is asked for.
    ASSERT_EQ(s.open("SYS_V_DISK_STATS"), 0);
    // The failed row is tried again by the next read.
    for (int i = 0; i < 2; ++i) {
      Tuple t;
      bool eof = false;
      // done is set only after a row has been built, so a failure leaves eof false and the second
      // pass asks the storage manager again. Clearing the errors after each pass proves that the
      // second one reports its own.
      EXPECT_EQ(s.getNextTuple(t, eof), tarvSM_ERROR);
      EXPECT_FALSE(eof);
      EXPECT_TRUE(t.isNull());
      EXPECT_NE(errors().find("invalid volume id"), std::string::npos) << errors();
      clearErrors();
    }
  });
}

// ------------------------------------------------------------ store stats

TEST_F(SpaceViewTest, AnEmptyNameIndexHasNoRows) {
  onDisk([&] {
    nameIndex(env.vid);
    EXPECT_TRUE(viewAndOneMore("SYS_V_STORE_STATS").empty());
    EXPECT_TRUE(viewAndOneMore("SYS_V_DIRECTORIES").empty());
  });
}

TEST_F(SpaceViewTest, StoreStatisticsCountTheChainsOfEveryNamedStoreInNameOrder) {
  onDisk([&] {
    const stid_t idx = nameIndex(env.vid);
    const stid_t file = newFile();
    fill(file, {stream_testing::record(6000, 1), stream_testing::record(6000, 2),
                stream_testing::record(6000, 3)});
    stid_t btree;
    SM_EXPECT_OK(os_m::create_index(env.vid, sinfo_s::t_btree, smlevel_3::t_regular, "i4",
                                    smlevel_0::t_cc_kvl, btree));
    // A file with a large record: its large-record store counts with it.
    const stid_t big = newFile();
    fill(big, {stream_testing::record(40000, 4)});
    // Names go in as Z, A, M and are expected back as A, M, Z: the scan runs in key order, not in
    // order of entry.
    enter(idx, "DB.ZFILE", file);
    enter(idx, "DB.AINDEX", btree);
    enter(idx, "DB.MLARGE", big);

    const std::vector<Tuple> rows = viewAndOneMore("SYS_V_STORE_STATS");
    ASSERT_EQ(rows.size(), 3u);
    const char* names[] = {"DB.AINDEX", "DB.MLARGE", "DB.ZFILE"};
    const stid_t stores[] = {btree, big, file};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      auto r = as<Cv_store_statsInfo>(rows[i]);
      EXPECT_STREQ(r.get_store_name(), names[i]);
      EXPECT_EQ(r.get_node_id(), 3);
      EXPECT_EQ(r.get_disk_id(), kDisk);
      EXPECT_EQ(r.get_vol_id(), static_cast<uint16_t>(env.vid));
      EXPECT_EQ(r.get_store_id(), static_cast<int>(stores[i].store));
      EXPECT_EQ(r.get_total_reserved_pages() % 8, 0);
      EXPECT_LE(r.get_total_allocated_pages(), r.get_total_reserved_pages());
      const Pages own = pagesOf(stores[i].store);
      // The totals are the sum of the small and large stores, so subtracting the large part leaves
      // the file's own chain. With 24 pages reserved in total and 16 of them large, pagesOf must
      // find 8.
      EXPECT_EQ(r.get_total_reserved_pages() - r.get_large_reserved_pages(), own.reserved);
      EXPECT_EQ(r.get_total_allocated_pages() - r.get_large_allocated_pages(), own.allocated);
    }
    // Each large-record store, as the directory names it, counts with its
    // file; the index has none, so its totals are its own.
    const std::vector<Tuple> dirs = view("SYS_V_DIRECTORIES");
    // Both views walk the same index, so row i here names the same store as row i of the
    // statistics.
    ASSERT_EQ(dirs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      auto r = as<Cv_store_statsInfo>(rows[i]);
      const int lgStore = as<Cv_directoriesInfo>(dirs[i]).get_large_store_id();
      // Row 0 is the B+-tree, which has no large-record store; rows 1 and 2 are files, and each
      // has one, even DB.ZFILE with its small records.
      EXPECT_EQ(lgStore != 0, i != 0);
      const Pages lg = lgStore != 0 ? pagesOf(static_cast<uint32_t>(lgStore)) : Pages{};
      EXPECT_EQ(r.get_large_reserved_pages(), lg.reserved);
      EXPECT_EQ(r.get_large_allocated_pages(), lg.allocated);
    }
    EXPECT_EQ(as<Cv_store_statsInfo>(rows[0]).get_large_reserved_pages(), 0);
    // The 40000-byte record fills pages of the large-record store.
    EXPECT_GE(as<Cv_store_statsInfo>(rows[1]).get_large_allocated_pages(), 4);
  });
}

TEST_F(SpaceViewTest, NamesUpToTheKeyLimitAreDeliveredWhole) {
  onDisk([&] {
    // The first name is exactly kNameIndexKeyMax bytes, 3 for "DB." plus the rest, so it fills the
    // producer's buffer up to the byte kept for the terminator. It sorts first because 'D' is
    // below 'a' and 'b'. All three names share one store, since only the names matter here.
    const stid_t idx = nameIndex(env.vid);
    const stid_t file = newFile();
    // In key order, byte by byte.
    const std::string names[] = {"DB." + std::string(kNameIndexKeyMax - 3, 'c'),
                                 std::string(80, 'a'), std::string(81, 'b')};
    for (const std::string& n : names) enter(idx, n, file);
    for (const char* view : {"SYS_V_STORE_STATS", "SYS_V_DIRECTORIES"}) {
      SCOPED_TRACE(view);
      const std::vector<Tuple> rows = viewAndOneMore(view);
      ASSERT_EQ(rows.size(), 3u);
      for (int i = 0; i < 3; ++i) {
        const std::string shown = std::string(view) == "SYS_V_STORE_STATS"
                                      ? as<Cv_store_statsInfo>(rows[i]).get_store_name()
                                      : as<Cv_directoriesInfo>(rows[i]).get_name();
        EXPECT_EQ(shown, names[i]);
      }
    }
  });
}

TEST_F(SpaceViewTest, ANameOfAStoreThatDoesNotExistFailsItsRowWithTheChain) {
  onDisk([&] {
    const stid_t idx = nameIndex(env.vid);
    enter(idx, "DB.GONE", stid_t(env.vid, 99));
    enter(idx, "DB.OK", newFile());
    for (const char* name : {"SYS_V_STORE_STATS", "SYS_V_DIRECTORIES"}) {
      SCOPED_TRACE(name);
      FunctionInputStream s(repair);
      ASSERT_EQ(s.open(name), 0);
      Tuple t;
      bool eof = false;
      // The index entry itself is well formed; the failure comes from MakeRow, after the scan has
      // stepped and the name and store id were read. That order lets the next read continue with
      // DB.OK.
      EXPECT_EQ(s.getNextTuple(t, eof), tarvSM_ERROR);
      EXPECT_NE(errors().find("Storage Manager Error"), std::string::npos) << errors();
      clearErrors();
      // The scan moved past the bad entry: the next read gives the next.
      ASSERT_EQ(s.getNextTuple(t, eof), 0) << errors();
      ASSERT_FALSE(eof);
    }
  });
}

TEST_F(SpaceViewTest, AChainThatKeepsChangingIsCountedABoundedNumberOfTimes) {
  onDisk([&] {
    const stid_t idx = nameIndex(env.vid);
    const stid_t file = newFile();
    // The chain has to reach a second extent, whose owner is changed below; the check that second
    // is not 0 guards this.
    fill(file, {stream_testing::record(6000, 1), stream_testing::record(6000, 2),
                stream_testing::record(6000, 3), stream_testing::record(6000, 4),
                stream_testing::record(6000, 5), stream_testing::record(6000, 6),
                stream_testing::record(6000, 7), stream_testing::record(6000, 8),
                stream_testing::record(6000, 9), stream_testing::record(6000, 10)});
    enter(idx, "DB.FILE", file);
    // Give the second extent of the file's chain to another store: the
    // count answers "retry" every time.
    const std::vector<Tuple> stores = view("SYS_V_STORES");
    // Rows of SYS_V_STORES and SYS_V_EXTENTS start at entry 0, so a store or extent number is also
    // the row's position.
    const int head = as<Cv_storesInfo>(stores.at(file.store)).get_head();
    const Tuple first = view("SYS_V_EXTENTS").at(static_cast<size_t>(head));
    const int second = as<Cv_extentsInfo>(first).get_next();
    ASSERT_NE(second, 0);
    Tuple old = view("SYS_V_EXTENTS").at(static_cast<size_t>(second));
    Tuple neu = edited<Cv_extentsInfo>(
        old, [&](Cv_extentsInfo& r) { r.set_owner(static_cast<int>(file.store) + 1); });
    ASSERT_EQ(patch("SYS_V_EXTENTS", old, neu), 0) << errors();
    FunctionInputStream s(repair);
    ASSERT_EQ(s.open("SYS_V_STORE_STATS"), 0);
    Tuple t;
    bool eof = false;
    // The wrong owner stays on the volume, so each attempt meets it again. withRetries gives up
    // after kStatsRetries calls and returns the last "retry", which becomes the row's error;
    // without the limit this read would not return.
    EXPECT_EQ(s.getNextTuple(t, eof), tarvSM_ERROR);
    EXPECT_NE(errors().find("retry"), std::string::npos) << errors();
    clearErrors();
  });
}

// ------------------------------------------------------------ directories

TEST_F(SpaceViewTest, DirectoryRowsOfAFileAnIntBtreeAndTheNameIndex) {
  onDisk([&] {
    const stid_t idx = nameIndex(env.vid);
    const stid_t file = newFile();
    fill(file, {stream_testing::record(100, 1)});
    stid_t btree;
    SM_EXPECT_OK(os_m::create_index(env.vid, sinfo_s::t_btree, smlevel_3::t_regular, "i4",
                                    smlevel_0::t_cc_kvl, btree));
    enter(idx, "DB.FILE", file);
    enter(idx, "DB.FILE_IDX", btree);
    // The name index is entered under a name of its own, so its directory entry appears as a row
    // too. A name sorts before a longer one it begins, hence DB.FILE, DB.FILE_IDX, DB.NAMES.
    enter(idx, "DB.NAMES", idx);
    const std::vector<Tuple> rows = viewAndOneMore("SYS_V_DIRECTORIES");
    ASSERT_EQ(rows.size(), 3u);
    for (const Tuple& t : rows) {
      auto r = as<Cv_directoriesInfo>(t);
      EXPECT_EQ(r.get_node_id(), kNode);  // the thread's, not the runtime's
      EXPECT_EQ(r.get_vol_id(), static_cast<uint16_t>(env.vid));
      EXPECT_EQ(r.get_logical_id_high(), r.get_logical_id_low());
      EXPECT_EQ(r.get_eff(), 100);
    }
    auto f = as<Cv_directoriesInfo>(rows[0]);
    EXPECT_STREQ(f.get_name(), "DB.FILE");
    EXPECT_EQ(f.get_store_id(), static_cast<int>(file.store));
    EXPECT_EQ(f.get_store_type(), sinfo_s::t_file);
    EXPECT_EQ(f.get_index_type(), 0);
    EXPECT_EQ(f.get_cc_type(), smlevel_0::t_cc_none);
    EXPECT_EQ(f.get_nkc(), 0);
    // With no key components keyText still terminates its output before the loop, so a file shows
    // an empty text.
    EXPECT_STREQ(f.get_kc(), "");
    lpid_t firstPage;
    SM_EXPECT_OK(io_m::first_page(file, firstPage));
    // For a file the root column holds the first page of the store; for an index the test only
    // requires that it is not 0.
    EXPECT_EQ(f.get_root(), static_cast<int>(firstPage.page));
    auto b = as<Cv_directoriesInfo>(rows[1]);
    EXPECT_EQ(b.get_store_id(), static_cast<int>(btree.store));
    EXPECT_EQ(b.get_store_type(), sinfo_s::t_index);
    EXPECT_EQ(b.get_index_type(), sinfo_s::t_btree);
    EXPECT_EQ(b.get_nkc(), 1);
    EXPECT_STREQ(b.get_kc(), "i4");
    EXPECT_NE(b.get_root(), 0);
    auto n = as<Cv_directoriesInfo>(rows[2]);
    EXPECT_EQ(n.get_index_type(), sinfo_s::t_uni_btree);
    // The text matches the key description nameIndex passed to create_index, so the stored
    // components survive the round trip through keyText.
    EXPECT_STREQ(n.get_kc(), "b*1000");
  });
}

TEST(DirectoryKeyText, WritesEachComponentAndReadsNoMoreThanAnEntryHolds) {
  // Stored components: letter, variable flag, length (big-endian), flags.
  auto component = [](std::vector<uint8_t>& kc, char letter, bool var, uint16_t len) {
    // The 6 bytes must match sinfo_s::key_sz, the stride of keyText. It reads the letter, any
    // nonzero flag as "*", and the length from bytes 2 and 3: 1000 is stored as 3 and 232, since 3
    // * 256 + 232 = 1000. The last two bytes are not read.
    const uint8_t c[6] = {static_cast<uint8_t>(letter),
                          static_cast<uint8_t>(var ? '*' : 0),
                          static_cast<uint8_t>(len >> 8),
                          static_cast<uint8_t>(len),
                          0,
                          0};
    kc.insert(kc.end(), c, c + 6);
  };
  struct Case {
    const char* what;
    std::vector<std::tuple<char, bool, uint16_t>> parts;
    uint32_t nkc;
    std::string text;
  };
  // In the damaged case both letters, 0 and 10, lie outside the printable range 0x21 to 0x7e, so
  // each shows as "?" while its length is still written.
  const Case cases[] = {
      {"none", {}, 0, ""},
      {"one integer", {{'i', false, 4}}, 1, "i4"},
      {"variable bytes", {{'b', true, 1000}}, 1, "b*1000"},
      {"several", {{'u', false, 2}, {'F', false, 8}, {'b', true, 12}}, 3, "u2F8b*12"},
      {"a damaged letter", {{'\0', false, 4}, {'\n', false, 2}}, 2, "?4?2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> kc;
    for (const auto& [l, v, n] : c.parts) component(kc, l, v, n);
    // Padding to a full entry gives the "none" case real storage as well; the zero components
    // after the first nkc must leave no text.
    kc.resize(sinfo_s::max_keys * sinfo_s::key_sz);
    // Room is ample: a component takes at most 7 characters, as in "b*65535", so 20 of them need
    // 140 plus the terminator.
    char out[1000];
    SFODirectories::keyText(kc.data(), c.nkc, out, sizeof out);
    EXPECT_EQ(std::string(out), c.text);
  }
  // A count beyond what an entry holds reads its 20 components only.
  std::vector<uint8_t> kc;
  for (int i = 0; i < sinfo_s::max_keys; ++i) component(kc, 'i', false, 4);
  // An uncapped count would show up in the text: a component made of 'u' bytes has a nonzero flag
  // and length 0x7575, and would print as "u*30069" after the twenty "i4".
  kc.resize(kc.size() + 64, 'u');  // what lies after the entry is not read
  char out[1000];
  // The largest 32-bit count is cut to max_keys by an unsigned comparison before the loop, so it
  // cannot pass as a negative number.
  SFODirectories::keyText(kc.data(), 0xFFFFFFFFu, out, sizeof out);
  std::string twenty;
  for (int i = 0; i < sinfo_s::max_keys; ++i) twenty += "i4";
  EXPECT_EQ(std::string(out), twenty);
}

}  // namespace
