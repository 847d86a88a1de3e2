// The data server's record access on its own disks: reads into buffers of
// exactly the record's size and one byte less, compression kept only when it
// pays (at the two-thirds edge too) and undone exactly, damaged compressed
// records refused, empty records that expect a size, overwrites that shrink,
// keep and grow the record, appends that move a record off a full page,
// store names resolved and made, and ids of another node or volume refused
// before any record of the same number is touched.
#include "local/access_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "error_manager.h"
#include "error_table.h"
#include "interface/pin.h"
#include "interface/sm.h"
#include "large_stores.h"
#include "relation_world.h"
#include "vec_t.h"

namespace {

using operators_testing::patternedBytes;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// Bytes zlib cannot shorten.
RecordBytes noise(size_t n, uint32_t seed) {
  RecordBytes r(n);
  for (unsigned char& b : r) {
    // A linear congruential step modulo 2^32. Its low bits repeat after short cycles, so the byte
    // is taken from bits 16 to 23. The same seed gives the same bytes on each run.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return r;
}

// The pointer looks into r's own storage, so r must outlive the call it is passed to and must not
// be resized meanwhile.
const char* chars(const RecordBytes& r) { return reinterpret_cast<const char*>(r.data()); }

// 300 bytes whose zlib form (default level) is exactly `target` bytes: a
// random head and a run of one byte, searched over heads and seeds.
RecordBytes compressingTo(unsigned long target) {
  // A longer random head leaves a shorter run of 'a' and so tends to lengthen the zlib form. Each
  // seed starts from a pure run and grows the head byte by byte until the form reaches the target
  // or passes it.
  for (unsigned seed = 1; seed < 2000; ++seed) {
    for (size_t head = 0; head <= 300; ++head) {
      RecordBytes r(300, 'a');
      uint32_t x = seed;
      for (size_t i = 0; i < head; ++i) {
        x = x * 1103515245u + 12345u;
        r[i] = static_cast<unsigned char>(x >> 16);
      }
      unsigned char out[600];
      // compress2 reads n as the room in out and overwrites it with the length produced, so it is
      // set again for each attempt. 600 bytes are ample for 300 plain ones, even when nothing
      // shortens.
      uLongf n = sizeof out;
      if (compress2(out, &n, r.data(), r.size(), Z_DEFAULT_COMPRESSION) != Z_OK) continue;
      if (n == target) return r;
      // One more head byte can lengthen the form by more than one, for example from 198 to 200
      // when 199 is wanted. Such a seed is given up and the next one tried.
      if (n > target) break;
    }
  }
  ADD_FAILURE() << "no 300 bytes compress to " << target;
  return {};
}

// Each helper runs its own transaction through w.inXct and hands results out through captured
// references. What one step creates is therefore committed before the next step reads it, and the
// tests check stored bytes with body() and exists(), not through the access under test.
class RecordAccess : public ::testing::Test {
 protected:
  // body on a server thread in a transaction it commits, with the record
  // access of disk 0; the thread's internal error text after it.
  std::string inXct(const std::function<void(DsAccessServer&)>& body) {
    std::string text;
    w.inXct([&](bpthread_t& t) {
      DsAccessServer access(LocalOps(w.harness.world.rt, 0));
      body(access);
      // The text is copied on the server thread, whose error manager holds it, and before Reset
      // clears it. The reset keeps an expected error of this call out of the text of the next.
      text = t.GetErrMan()->GetInternalErrorString();
      t.GetErrMan()->Reset();
    });
    return text;
  }
  TV_Fid file() {
    // A null store number means that the file was not made yet. The first call makes it and keeps
    // its id, so the records of one test share a store and "db.LARGE" is entered once.
    if (fid.store == TV_Fid::kNullStore) {
      const stid_t store = w.makeFile(0, "db.LARGE", {});
      LocalOps(w.harness.world.rt, 0).stid2fid(store, fid);
    }
    return fid;
  }
  TV_Oid create(const RecordBytes& data, bool compress = false, bool* compressed = nullptr) {
    TV_Oid oid;
    // Twice the data plus 64 bytes holds the zlib form even of data that does not shrink, so a
    // record left plain was left so by the size rule and not for want of work space.
    std::vector<char> work(data.size() * 2 + 64);
    // Taken before the transaction below opens, because the first call makes the store through w.
    const TV_Fid f = file();
    inXct([&](DsAccessServer& a) {
      bool c = false;
      EXPECT_EQ(
          a.createRec(f, chars(data), data.size(), oid, compress, c, work.data(), work.size()), 0);
      if (compressed != nullptr) *compressed = c;
    });
    return oid;
  }
  // The record's body as the storage manager holds it.
  RecordBytes body(const TV_Oid& oid) {
    RecordBytes out;
    w.inXct([&](bpthread_t&) {
      rid_t rid;
      LocalOps(w.harness.world.rt, 0).oid2rid(oid, rid);
      pin_i pin;
      // A record that cannot be pinned also yields no bytes, just as an empty one does. A test
      // that expects an empty body has to ask exists() as well.
      if (pin.pin(rid, 0, SH).is_error() || !pin.pinned()) return;
      // The pin shows one piece of the body at a time. next_bytes moves on to the following piece
      // and sets eof when there is none, which ends the loop before the last piece is added twice.
      // The length test skips an empty body.
      for (bool eof = false; !eof && pin.length() > 0;) {
        out.insert(out.end(), pin.body(), pin.body() + pin.length());
        if (pin.next_bytes(eof).is_error()) return;
      }
    });
    return out;
  }
  bool exists(const TV_Oid& oid) {
    bool there = false;
    w.inXct([&](bpthread_t&) {
      rid_t rid;
      LocalOps(w.harness.world.rt, 0).oid2rid(oid, rid);
      pin_i pin;
      w_rc_t rc = pin.pin(rid, 0, SH);
      // A failing pin is an answer here, not a test failure: it is how a destroyed or moved record
      // shows.
      there = !rc.is_error() && pin.pinned();
    });
    return there;
  }

  RelationWorld w{1};
  TV_Fid fid;
};

TEST_F(RecordAccess, ABufferOfTheRecordsSizeTakesItAndOneByteLessTakesNothing) {
  for (size_t size : {size_t{1}, size_t{100}, size_t{8000}, size_t{60000}}) {
    const RecordBytes data = patternedBytes(size, 5);
    const TV_Oid oid = create(data);
    // Eight bytes more than the call is told about, filled with '#', so that a write past the
    // stated room shows up. For size 1 the shorter buffer below has a stated room of zero.
    std::vector<char> buffer(size + 8, '#');
    unsigned long length = 0;
    std::string text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(a.getRecord(oid, buffer.data(), size, length, false, nullptr, 0), 0);
    });
    EXPECT_EQ(length, size) << text;
    EXPECT_EQ(std::memcmp(buffer.data(), data.data(), size), 0) << size;
    EXPECT_EQ(buffer[size], '#') << "nothing past the room";

    std::vector<char> small(size + 8, '#');
    // A value that is none of the sizes tried, so the check for 77 below proves that a refused
    // read leaves length alone.
    length = 77;
    text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(a.getRecord(oid, small.data(), size - 1, length, false, nullptr, 0),
                tarvREC_TOO_BIG);
    });
    EXPECT_NE(text.find("The record is too big"), std::string::npos) << text;
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(size + 8, '#')) << size;
    EXPECT_EQ(length, 77u);
  }
}

TEST(CompressionRule, PaysOnlyUnderTwoThirds) {
  struct Case {
    unsigned long length, compressed;
    bool pays;
  };
  // The limit is one and a half times the compressed length, and the plain length must be above
  // it. For 200 the limit is 300, so 300 does not pay and 301 does; for 199 it is 298, so 300
  // pays; for 67 it is 100, so 100 does not.
  const Case cases[] = {{300, 200, false}, {300, 199, true}, {301, 200, true}, {3, 2, false},
                        {0, 0, false},     {1, 0, true},     {100, 67, false}, {100, 66, true}};
  for (const Case& c : cases)
    EXPECT_EQ(DsAccessServer::compressionPays(c.length, c.compressed), c.pays)
        << c.length << " " << c.compressed;
}

TEST_F(RecordAccess, CompressionIsKeptOnlyWhenItPaysAndComesBackExactly) {
  struct Case {
    RecordBytes data;
    bool compressed;
  };
  // The first two sit on either side of the edge for 300 plain bytes: 200 is exactly two thirds
  // and stays plain, 199 is kept compressed. The others are a long run that shrinks greatly and
  // noise that does not.
  std::vector<Case> cases = {{compressingTo(200), false},
                             {compressingTo(199), true},
                             {RecordBytes(100000, 'z'), true},
                             {noise(5000, 1), false}};
  for (const Case& c : cases) {
    bool compressed = !c.compressed;
    const TV_Oid oid = create(c.data, true, &compressed);
    EXPECT_EQ(compressed, c.compressed) << c.data.size();
    const RecordBytes stored = body(oid);
    if (c.compressed) {
      // Two thirds without a division: 199 * 3 = 597 is under 300 * 2 = 600, while 200 * 3 = 600
      // would not be.
      EXPECT_LT(stored.size() * 3, c.data.size() * 2);
    } else {
      EXPECT_EQ(stored, c.data);
    }
    // Both buffers have no byte to spare: out holds exactly the plain bytes and work exactly the
    // stored ones, which shows that a read needs no more.
    std::vector<char> out(c.data.size()), work(stored.size());
    unsigned long length = 0;
    const std::string text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(
          a.getRecord(oid, out.data(), out.size(), length, compressed, work.data(), work.size()),
          0);
    });
    // Must stop the test on a mismatch, since the comparison below runs over length bytes of out.
    ASSERT_EQ(length, c.data.size()) << text;
    EXPECT_EQ(std::memcmp(out.data(), c.data.data(), length), 0);
  }
}

TEST_F(RecordAccess, AFailedCompressionStoresPlainAndLeavesNoError) {
  const RecordBytes data(4000, 'q');
  TV_Oid oid;
  // Starts as true, so the check below fails unless createRec itself clears the flag.
  bool compressed = true;
  char work[4];  // too small for any zlib stream
  const TV_Fid f = file();
  const std::string text = inXct([&](DsAccessServer& a) {
    EXPECT_EQ(a.createRec(f, chars(data), data.size(), oid, true, compressed, work, sizeof work),
              0);
  });
  // The run of 'q' would compress well, so it is the tiny work area that forces the plain form.
  // The failed attempt must not surface as an error, because the creation as a whole succeeded.
  EXPECT_EQ(text, "");
  EXPECT_FALSE(compressed);
  EXPECT_EQ(body(oid), data);
}

TEST_F(RecordAccess, DamagedCompressedRecordsAreRefused) {
  const RecordBytes plain(50000, 'x');
  bool compressed = false;
  const TV_Oid good = create(plain, true, &compressed);
  ASSERT_TRUE(compressed);
  RecordBytes zipped = body(good);
  RecordBytes cut(zipped.begin(), zipped.begin() + static_cast<long>(zipped.size() / 2));
  RecordBytes flipped = zipped;
  // XOR with a nonzero value is certain to change the byte. Should the altered stream still
  // decode, zlib's checksum over the plain bytes no longer matches.
  flipped[flipped.size() / 2] ^= 0x5a;
  struct Case {
    RecordBytes stored;
    size_t room;
    int expected;
  };
  // Bytes that never were a zlib stream, a stream that ends early and one altered inside count as
  // corrupt. The last case is an intact stream whose plain form is one byte longer than the room,
  // which must be told apart as too big.
  const Case cases[] = {{patternedBytes(300, 9), plain.size(), tarvCORRUPT_ARG_DATA},
                        {cut, plain.size(), tarvCORRUPT_ARG_DATA},
                        {flipped, plain.size(), tarvCORRUPT_ARG_DATA},
                        {zipped, plain.size() - 1, tarvREC_TOO_BIG}};
  for (const Case& c : cases) {
    // Created without compression but read below with the compressed flag true, which is how
    // arbitrary bytes are made to pass for a zlib form.
    const TV_Oid oid = create(c.stored);  // stored as given
    std::vector<char> out(c.room), work(c.stored.size());
    unsigned long length = 0;
    const std::string text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(a.getRecord(oid, out.data(), out.size(), length, true, work.data(), work.size()),
                c.expected);
    });
    EXPECT_NE(text, "");
  }
}

TEST_F(RecordAccess, AnEmptyRecordExpectsItsLength) {
  TV_Oid oid;
  bool compressed = true;
  char work[64];
  const TV_Fid f = file();
  inXct([&](DsAccessServer& a) {
    EXPECT_EQ(a.createRec(f, nullptr, 5000, oid, true, compressed, work, sizeof work), 0);
  });
  EXPECT_FALSE(compressed);
  EXPECT_TRUE(exists(oid));
  EXPECT_TRUE(body(oid).empty());
  // It grows to what it expected where it lies.
  const RecordBytes more = patternedBytes(5000, 2);
  TV_Oid after = oid;
  inXct([&](DsAccessServer& a) { EXPECT_EQ(a.appendRec(after, chars(more), more.size()), 0); });
  EXPECT_EQ(after, oid);
  EXPECT_EQ(body(oid), more);
}

TEST_F(RecordAccess, UpdatesLeaveExactlyTheNewBytes) {
  // Starting from 500 bytes, these shrink the record, keep its size, grow it a little and grow it
  // a lot. At 40000 the record may move, so the id is compared only up to 2000, and the body is
  // read through the rewritten oid.
  for (size_t next : {size_t{10}, size_t{500}, size_t{2000}, size_t{40000}}) {
    const TV_Oid first = create(patternedBytes(500, 1));
    TV_Oid oid = first;
    const RecordBytes data = patternedBytes(next, 4);
    bool compressed = true;
    const std::string text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(a.updateRec(oid, chars(data), data.size(), false, compressed, nullptr, 0), 0);
    });
    EXPECT_EQ(text, "");
    EXPECT_FALSE(compressed);
    EXPECT_EQ(body(oid), data) << next;
    if (next <= 2000) {
      EXPECT_EQ(oid, first) << "room on the page: no move";
    }
  }
}

TEST_F(RecordAccess, AnAppendOnAFullPageMovesTheRecord) {
  const RecordBytes head = patternedBytes(100, 3);
  const TV_Oid oid = create(head);
  // Fill the record's page.
  std::vector<rid_t> fillers;
  const TV_Fid f = file();
  w.inXct([&](bpthread_t&) {
    stid_t store;
    LocalOps(w.harness.world.rt, 0).fid2stid(f, store);
    const RecordBytes filler = patternedBytes(400, 8);
    // Forty bodies of 400 bytes put 16000 bytes into the same store, so the page of the 100-byte
    // record has no room left for the 3000 bytes appended below.
    for (int i = 0; i < 40; ++i) {
      rid_t rid;
      W_COERCE(os_m::create_rec(store, vec_t(), 400, vec_t(filler.data(), filler.size()), rid,
                                serial_t::null));
      fillers.push_back(rid);
    }
  });
  const RecordBytes tail = patternedBytes(3000, 6);
  TV_Oid moved = oid;
  const std::string text =
      inXct([&](DsAccessServer& a) { EXPECT_EQ(a.appendRec(moved, chars(tail), tail.size()), 0); });
  EXPECT_EQ(text, "");
  // A move shows in three ways: the id differs, the store is the same, and the old id no longer
  // names a record. The new record must hold the old bytes first and the appended ones behind
  // them.
  EXPECT_FALSE(moved == oid);
  EXPECT_EQ(moved.file, oid.file);
  EXPECT_FALSE(exists(oid));
  RecordBytes both = head;
  both.insert(both.end(), tail.begin(), tail.end());
  EXPECT_EQ(body(moved), both);
}

TEST_F(RecordAccess, StoreNamesResolveToTheirStores) {
  LargeStoresAdt stores(3);
  stores.set("NEWSTORE", "db", 1);
  stores.set("$NULL", "db", 2);
  std::string text = inXct([&](DsAccessServer& a) {
    // Resolving an index also sets the ids after it, so resolving 1 last overwrites what 2
    // received. Only index 1 is therefore checked for this value; the second value below resolves
    // in ascending order and can check both.
    EXPECT_EQ(a.storeNameToFid(&stores, 2), 0);
    EXPECT_EQ(a.storeNameToFid(&stores, 1), 0);
  });
  // The lookup's "not found" is not left behind.
  EXPECT_EQ(text, "");
  const TV_Fid made = stores.fid(1);
  EXPECT_EQ(made.disk.node, 0);
  EXPECT_EQ(made.disk.disk, 0);
  EXPECT_NE(made.store, TV_Fid::kNullStore);
  stid_t found;
  w.inXct([&](bpthread_t&) {
    EXPECT_EQ(LocalOps(w.harness.world.rt, 0).fnameToFid("db.NEWSTORE", found), 0);
  });
  EXPECT_EQ(found.store, made.store);

  // "$NULL" set at index 2 after the name at 1: the null file id.
  LargeStoresAdt again(3);
  again.set("NEWSTORE", "db", 1);
  again.set("$NULL", "db", 2);
  text = inXct([&](DsAccessServer& a) {
    EXPECT_EQ(a.storeNameToFid(&again, 1), 0);
    EXPECT_EQ(a.storeNameToFid(&again, 2), 0);
  });
  EXPECT_EQ(text, "");
  EXPECT_EQ(again.fid(1), made) << "a second call finds the same store";
  EXPECT_TRUE(again.fid(2).isEmpty());
}

TEST_F(RecordAccess, IdsOfAnotherNodeOrVolumeAreRefusedBeforeAnyRecordIsTouched) {
  const RecordBytes data = patternedBytes(200, 7);
  const TV_Oid oid = create(data);
  TV_Oid otherVolume = oid, noVolume = oid;
  // Only the volume changes while the record number stays, so a lookup that ignored the volume
  // would reach the live record. The body check at the end would then show an overwrite, an append
  // or a destruction.
  otherVolume.file.vol = static_cast<uint16_t>(oid.file.vol + 3);
  noVolume.file.vol = TV_Fid::kNullVolume;
  for (const TV_Oid& bad : {otherVolume, noVolume}) {
    char buffer[400];
    unsigned long length = 0;
    // A copy, because updateRec and appendRec may rewrite the id they are given; comparing it with
    // bad afterwards shows that a refusal does not.
    TV_Oid id = bad;
    bool compressed = false;
    std::string text = inXct([&](DsAccessServer& a) {
      EXPECT_EQ(a.getRecord(id, buffer, sizeof buffer, length, false, nullptr, 0),
                tarvFILE_NOT_FOUND);
      EXPECT_EQ(a.updateRec(id, "x", 1, false, compressed, nullptr, 0), tarvFILE_NOT_FOUND);
      EXPECT_EQ(a.appendRec(id, "x", 1), tarvFILE_NOT_FOUND);
      EXPECT_EQ(a.destroyRecord(id), tarvFILE_NOT_FOUND);
    });
    EXPECT_NE(text.find("is no record of node 0"), std::string::npos) << text;
    EXPECT_EQ(id, bad);
  }
  // Node 1: the operations without a remote path refuse it too.
  TV_Oid otherNode = oid;
  // getRecord is left out here, since for a record of another node it goes there instead of
  // refusing.
  otherNode.file.disk.node = 1;
  inXct([&](DsAccessServer& a) {
    bool compressed = false;
    EXPECT_EQ(a.updateRec(otherNode, "x", 1, false, compressed, nullptr, 0), tarvFILE_NOT_FOUND);
    EXPECT_EQ(a.appendRec(otherNode, "x", 1), tarvFILE_NOT_FOUND);
    EXPECT_EQ(a.destroyRecord(otherNode), tarvFILE_NOT_FOUND);
    EXPECT_FALSE(a.isLocal(otherNode));
    EXPECT_TRUE(a.isLocal(oid));
  });
  // The record of the same number is as it was.
  EXPECT_EQ(body(oid), data);
}

TEST_F(RecordAccess, AStoreIsNamedByItsEntryInTheNameIndex) {
  const stid_t a = w.makeFile(0, "db.A", {});
  const stid_t b = w.makeFile(0, "db.B.attr.0", {});
  w.inXct([&](bpthread_t& t) {
    const LocalOps ops(w.harness.world.rt, 0);
    std::string name;
    EXPECT_EQ(ops.nameOfStore(a, name), 0);
    EXPECT_EQ(name, "db.A");
    EXPECT_EQ(ops.nameOfStore(b, name), 0);
    EXPECT_EQ(name, "db.B.attr.0");
    // The name index itself, and a store made without a name.
    EXPECT_EQ(ops.nameOfStore(ops.rootIndex(), name), tarvFILE_NOT_FOUND);
    stid_t unnamed;
    W_COERCE(os_m::create_file(w.harness.world.rt.vols[0], unnamed, smlevel_3::t_regular,
                               serial_t::null, 0));
    EXPECT_EQ(ops.nameOfStore(unnamed, name), tarvFILE_NOT_FOUND);
    // This test uses w.inXct directly, without the fixture's wrapper that clears errors, so it
    // clears those of the refused lookups itself.
    t.GetErrMan()->Reset();
  });
}

TEST_F(RecordAccess, DestroyedRecordsAreGone) {
  const TV_Oid oid = create(patternedBytes(50, 1));
  inXct([&](DsAccessServer& a) { EXPECT_EQ(a.destroyRecord(oid), 0); });
  EXPECT_FALSE(exists(oid));
  // The id still names this node and an existing volume, so it passes the check that yields
  // tarvFILE_NOT_FOUND. The storage manager is the one to refuse the missing record, hence the
  // other error number.
  const std::string text =
      inXct([&](DsAccessServer& a) { EXPECT_EQ(a.destroyRecord(oid), tarvSM_ERROR); });
  EXPECT_NE(text.find("Storage Manager Error"), std::string::npos) << text;
}

}  // namespace
