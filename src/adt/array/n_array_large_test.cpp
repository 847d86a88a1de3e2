// The large data of arrays as a whole: the block plan of a data-file
// transfer, the second load phase (ASCIIII) from data files beneath the data
// root, unloads and dumps, the copy into large stores (COPY) counted through
// the in-memory access object, and the release of a deleted value's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array_fixture.h"
#include "func_id.h"
#include "one_d_array_adt.h"
#include "udf_input.h"

namespace {

using T = AdtInfo;

// Big-endian ints f(0), f(1), ... as a data file's bytes.
std::string intFile(uint32_t n, int (*f)(uint32_t)) {
  std::string s(n * 4, '\0');
  for (uint32_t i = 0; i < n; ++i) w_be::store32(&s[i * 4], static_cast<uint32_t>(f(i)));
  return s;
}
int pattern(uint32_t i) { return static_cast<int>(i * 2654435761u); }

// The bytes of element e of a test data file, before truncation to the
// element's width.
uint32_t elementValue(uint64_t e) { return static_cast<uint32_t>(e * 2654435761u + 12345u); }

class Large : public ArrayTest {
 public:
  // ASCIIII of an array of these sizes from a data file cut to keep bytes (all
  // when keep is npos), against the same file written block by block into a
  // chunked array as hyperslabs: the same result code and, chunk for chunk,
  // the same records (none for either, or equal bytes and form).
  template <typename A, typename T>
  void sameChunksAsBlockWrites(const std::vector<uint32_t>& dims, size_t keep) {
    uint64_t n = 1;
    std::string text = "<";
    for (size_t i = 0; i < dims.size(); ++i) {
      n *= dims[i];
      text += (i == 0 ? "" : ", ") + std::to_string(dims[i]);
    }
    const size_t w = sizeof(T);
    std::string file(n * w, '\0');
    for (uint64_t e = 0; e < n; ++e)
      for (size_t j = 0; j < w; ++j)
        file[e * w + j] = static_cast<char>(elementValue(e) >> (8 * (w - 1 - j)));
    if (keep < file.size()) file.resize(keep);
    put("slab.dat", file);
    A v, result, ref;
    v.setAccessPtr(&access);
    ASSERT_EQ(ArrayTest::readText(v, text + ">;\"slab.dat\""), 0);
    ASSERT_TRUE(v.isExternal());
    const baseAdt* args[1] = {&stores};
    const int rc = v.adtAsciiToMemII(args, 1, result, false);

    ref.setAccessPtr(&access);
    ASSERT_EQ(ref.createArray(static_cast<uint32_t>(dims.size()), dims.data(), stores), 0);
    ASSERT_TRUE(ref.isChunked());
    int expected = 0;
    for (const auto& b : v.transferPlan()) {
      if ((uint64_t{b.offset} + b.count) * w > file.size()) {
        expected = adtINPUT_DATA_CORRUPT;
        break;
      }
      std::vector<T> block(b.count);
      for (uint32_t i = 0; i < b.count; ++i) block[i] = static_cast<T>(elementValue(b.offset + i));
      ASSERT_EQ(ref.writeHyperslab(b.corner, b.edges, block.data(), nullptr), 0);
    }
    EXPECT_EQ(rc, expected);
    ASSERT_TRUE(result.isChunked());
    ASSERT_EQ(result.memToDb(), 0);
    ASSERT_EQ(ref.memToDb(), 0);
    const ChunkMgr<T>* got = result.chunkManager();
    const ChunkMgr<T>* want = ref.chunkManager();
    ASSERT_EQ(got->numChunks(), want->numChunks());
    int stored = 0;
    for (uint32_t i = 0; i < got->numChunks(); ++i) {
      const MasterEntry& g = got->entry(i);
      const MasterEntry& r = want->entry(i);
      ASSERT_EQ(g.oid.isEmpty(), r.oid.isEmpty()) << "chunk " << i;
      if (r.oid.isEmpty()) continue;
      ++stored;
      EXPECT_EQ(g.compressed, r.compressed) << "chunk " << i;
      ASSERT_NE(access.find(g.oid), nullptr);
      EXPECT_TRUE(access.find(g.oid)->bytes == access.find(r.oid)->bytes) << "chunk " << i;
    }
    // A complete load stores every chunk.
    if (expected == 0) {
      EXPECT_EQ(stored, static_cast<int>(got->numChunks()));
    }
    EXPECT_GT(stored, 0);
  }

 protected:
  // An array in external form of these sizes naming a data file.
  template <typename A>
  void external(A& v, const std::string& dims, const std::string& file) {
    v.setAccessPtr(&access);
    ASSERT_EQ(readText(v, "<" + dims + ">;\"" + file + "\""), 0);
    ASSERT_TRUE(v.isExternal());
  }
  // ASCIIII on v into result with the fixture's stores.
  template <typename A>
  int asciiII(A& v, A& result, bool coerce = false) {
    const baseAdt* args[1] = {&stores};
    return v.adtAsciiToMemII(args, 1, result, coerce);
  }
  int copy(baseArrayAdt& v, baseAdt& result, LargeStoresAdt& to, bool coerce = false) {
    const baseAdt* args[1] = {&to};
    return v.large_copy(args, 1, result, coerce);
  }
  // Records created, in the log, in the file of this store number.
  int createdIn(uint32_t store) const {
    int n = 0;
    for (const auto& c : access.calls)
      n += c.op == MemAccess::kCreate && c.rc == 0 && c.oid.file.store == store;
    return n;
  }
  std::map<TV_Oid, std::vector<char>> snapshot() const {
    std::map<TV_Oid, std::vector<char>> m;
    for (const auto& [oid, rec] : access.records) m[oid] = rec.bytes;
    return m;
  }
};

struct Block {
  uint32_t offset, count;
  std::vector<uint32_t> corner, edges;
};

template <typename A>
std::vector<Block> planOf(const A& v) {
  std::vector<Block> out;
  for (const auto& b : v.transferPlan())
    out.push_back({b.offset, b.count, std::vector<uint32_t>(b.corner, b.corner + v.rank()),
                   std::vector<uint32_t>(b.edges, b.edges + v.rank())});
  return out;
}

TEST_F(Large, TheBlockPlanOfATransfer) {
  // int 1000 x 1000: 262 rows a block, three full blocks and 214 rows.
  Int4ArrayAdt a;
  external(a, "1000, 1000", "a.dat");
  const std::vector<Block> p = planOf(a);
  ASSERT_EQ(p.size(), 4u);
  const uint32_t corners[] = {0, 262, 524, 786}, rows[] = {262, 262, 262, 214};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].offset, corners[i] * 1000);
    EXPECT_EQ(p[i].count, rows[i] * 1000);
    EXPECT_EQ(p[i].corner, (std::vector<uint32_t>{corners[i], 0}));
    EXPECT_EQ(p[i].edges, (std::vector<uint32_t>{rows[i], 1000}));
  }
  // int 10 x 600 x 600: rows of the second dimension, ten passes of one full
  // block (436 rows) and 164 rows.
  Int4ArrayAdt b;
  external(b, "10, 600, 600", "b.dat");
  const std::vector<Block> q = planOf(b);
  ASSERT_EQ(q.size(), 20u);
  EXPECT_EQ(q[0].count, 261600u);
  EXPECT_EQ(q[1].count, 98400u);
  EXPECT_EQ(q[1].corner, (std::vector<uint32_t>{0, 436, 0}));
  EXPECT_EQ(q[1].edges, (std::vector<uint32_t>{1, 164, 600}));
  EXPECT_EQ(q[19].corner, (std::vector<uint32_t>{9, 436, 0}));
  uint32_t next = 0;
  for (const Block& k : q) {
    EXPECT_EQ(k.offset, next);
    next += k.count;
  }
  EXPECT_EQ(next, 3600000u);

  struct Case {
    const char* what;
    std::vector<uint32_t> counts;
  };
  Int4ArrayAdt small, exact;
  external(small, "100, 100", "c.dat");
  external(exact, "512, 512", "d.dat");
  UInt2ArrayAdt shorts;
  external(shorts, "2000, 3000", "e.dat");
  CharOneDArray bytes;
  bytes.setAccessPtr(&access);
  ASSERT_EQ(readText(bytes, "3000000;\"f.dat\""), 0);
  NArrayAdt<char> square2;  // 4096 x 4096 bytes: 16 blocks, no remainder
  square2.setAccessPtr(&access);
  ASSERT_EQ(readText(square2, "<4096, 4096>;\"g.dat\""), 0);
  const auto counts = [](const std::vector<Block>& v) {
    std::vector<uint32_t> c;
    for (const Block& k : v) c.push_back(k.count);
    return c;
  };
  EXPECT_EQ(counts(planOf(small)), (std::vector<uint32_t>{10000}));
  EXPECT_EQ(counts(planOf(exact)), (std::vector<uint32_t>{262144}));
  std::vector<uint32_t> s(11, 522000);
  s.push_back(258000);
  EXPECT_EQ(counts(planOf(shorts)), s);
  EXPECT_EQ(counts(planOf(bytes)), (std::vector<uint32_t>{1048576, 1048576, 902848}));
  EXPECT_EQ(counts(planOf(square2)), std::vector<uint32_t>(16, 256 * 4096));
}

TEST_F(Large, TheSecondPhaseLoadsADataFileIntoChunks) {
  const uint32_t n = 1000 * 1000;
  // Bytes after the elements are never read.
  put("m.dat", intFile(n, pattern) + "trailing bytes");
  Int4ArrayAdt v, result;
  external(v, "1000, 1000", "m.dat");
  access.clearLog();
  ASSERT_EQ(asciiII(v, result), 0);
  EXPECT_TRUE(v.isExternal());  // the source keeps its form
  EXPECT_TRUE(result.isChunked());
  EXPECT_EQ(result.rank(), 2u);
  for (uint32_t i : {0u, 1u, 999u, 1000u, 261999u, 262000u, 523999u, 999999u}) {
    const uint32_t point[] = {i / 1000, i % 1000};
    int x = 0;
    ASSERT_EQ(result.getVal(point, x), 0);
    EXPECT_EQ(x, pattern(i)) << i;
  }
  // Stored: every chunk has a record in the data store, the directory one
  // in the directory store.
  ASSERT_EQ(result.memToDb(), 0);
  EXPECT_EQ(createdIn(11), static_cast<int>(result.numChunks()));
  EXPECT_EQ(createdIn(10), 1);
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, Bytes(result.data(), result.data() + result.size())), 0);
  const uint32_t last[] = {999, 999};
  int x = 0;
  ASSERT_EQ(back.getVal(last, x), 0);
  EXPECT_EQ(x, pattern(999999));

  // Unloading writes exactly the elements.
  ASSERT_EQ(back.dumpToFile("out.dat", true), 0);
  EXPECT_EQ(get(root + "/out.dat"), intFile(n, pattern));
  // The text writer with a data file name unloads the same way.
  EXPECT_EQ(writeText(back, &AsciiStream::tarv_string, "text.dat"), "<1000, 1000>;\"text.dat\"");
  EXPECT_EQ(get(root + "/text.dat"), intFile(n, pattern));
}

TEST_F(Large, EachElementTypeRoundTripsThroughItsDataFile) {
  std::string ushorts(2 * 700 * 3, '\0');
  for (size_t i = 0; i < ushorts.size(); ++i) ushorts[i] = static_cast<char>(i * 37 + 1);
  put("u.dat", ushorts);
  UInt2ArrayAdt u, ur;
  external(u, "700, 3", "u.dat");
  ASSERT_EQ(asciiII(u, ur), 0);
  const uint32_t p[] = {1, 0};
  unsigned short s = 0;
  ASSERT_EQ(ur.getVal(p, s), 0);
  EXPECT_EQ(s,
            (static_cast<unsigned char>(ushorts[6]) << 8) | static_cast<unsigned char>(ushorts[7]));
  ASSERT_EQ(ur.dumpToFile("u2.dat", false), 0);
  EXPECT_EQ(get(root + "/u2.dat"), ushorts);

  std::string text(3000000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i % 251);
  put("t.dat", text);
  CharOneDArray c, cr;
  c.setAccessPtr(&access);
  ASSERT_EQ(readText(c, "3000000;\"t.dat\""), 0);
  ASSERT_EQ(asciiII(c, cr), 0);
  char ch = 0;
  ASSERT_EQ(cr.getVal(2999999, ch), 0);
  EXPECT_EQ(ch, text[2999999]);
  ASSERT_EQ(cr.dumpToFile("t2.dat", true), 0);
  EXPECT_EQ(get(root + "/t2.dat"), text);
}

TEST_F(Large, AShortDataFileFailsInItsLastBlock) {
  put("short.dat", intFile(1000 * 1000, pattern).substr(0, 4000000 - 1));
  Int4ArrayAdt v, result;
  external(v, "1000, 1000", "short.dat");
  em.Reset();
  EXPECT_EQ(asciiII(v, result), adtINPUT_DATA_CORRUPT);
  EXPECT_NE(internal().find("not enought data in datafile"), std::string::npos) << internal();
  // The blocks before stay in the chunks; the form is chunked already.
  EXPECT_TRUE(result.isChunked());
  const uint32_t early[] = {785, 999};
  int x = 0;
  ASSERT_EQ(result.getVal(early, x), 0);
  EXPECT_EQ(x, pattern(785999));
}

TEST_F(Large, TheSecondPhaseStoresTheChunksBlockWritesWould) {
  const size_t all = std::string::npos;
  struct Case {
    const char* what;
    void (Large::*run)(const std::vector<uint32_t>&, size_t);
    std::vector<uint32_t> dims;
    size_t keep;
  };
  const Case cases[] = {
      {"int, rank 1, an edge chunk",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {300001},
       all},
      {"int, rank 2, edges in both",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {1001, 777},
       all},
      {"int, rows longer than a block",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {2, 300000},
       all},
      {"int, rank 3", &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>, {37, 61, 129}, all},
      {"int, rank 4", &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>, {9, 11, 13, 170}, all},
      {"unsigned short, rank 2",
       &Large::sameChunksAsBlockWrites<UInt2ArrayAdt, unsigned short>,
       {2047, 129},
       all},
      {"char, rank 2", &Large::sameChunksAsBlockWrites<NArrayAdt<char>, char>, {5000, 333}, all},
      {"unsigned char, rank 3",
       &Large::sameChunksAsBlockWrites<UInt1ArrayAdt, unsigned char>,
       {3, 700, 701},
       all},
      // Short files: the blocks read whole before the short one are in the
      // chunks, a slab's part included; chunks no block reached have no
      // record.
      {"short in the last block",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {1001, 777},
       1001 * 777 * 4 - 5},
      {"short in the second block",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {1001, 777},
       500 * 777 * 4 + 3},
      {"short, rank 3",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {37, 61, 129},
       37 * 61 * 129 * 4 - 1},
      {"short in a row longer than a block",
       &Large::sameChunksAsBlockWrites<Int4ArrayAdt, int>,
       {2, 300000},
       300000 * 4 + 262144 * 4 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (this->*c.run)(c.dims, c.keep);
  }
}

TEST_F(Large, SecondPhaseCasesWithoutAFileToRead) {
  // "NO_DATA" in any case: no file is opened, no chunk written.
  Bytes rec = header({300, 300}, 4);
  for (char ch : std::string("No_DaTa")) rec.push_back(static_cast<unsigned char>(ch));
  rec.push_back(0);
  Int4ArrayAdt none, result;
  none.setAccessPtr(&access);
  ASSERT_EQ(load(none, rec), 0);
  ASSERT_TRUE(none.isExternal());
  ASSERT_EQ(asciiII(none, result), 0);
  EXPECT_TRUE(result.isChunked());
  const uint32_t p[] = {299, 299};
  int x = -1;
  ASSERT_EQ(result.getVal(p, x), 0);
  EXPECT_EQ(x, 0);

  // A missing file: the mark is gone, the directory exists, nothing written.
  Int4ArrayAdt missing, r2;
  external(missing, "1000, 1000", "nowhere.dat");
  EXPECT_EQ(asciiII(missing, r2), adtFILE_OPEN_FAILURE);
  EXPECT_TRUE(r2.isChunked());

  // A local array is copied and no store is touched.
  Int4ArrayAdt local, r3;
  ASSERT_EQ(readText(local, "<3>;<1, 2, 3>"), 0);
  access.clearLog();
  ASSERT_EQ(asciiII(local, r3), 0);
  EXPECT_TRUE(r3.islocal());
  EXPECT_TRUE(r3.equal(local));
  EXPECT_TRUE(access.calls.empty());

  // The phase itself refuses a chunked value, and too few stores.
  LargeStoresAdt one(1);
  EXPECT_EQ(result.intAdtAsciiToMemII(stores), adtINVALID_CALL);
  Int4ArrayAdt ext;
  external(ext, "1000, 1000", "m.dat");
  EXPECT_EQ(ext.intAdtAsciiToMemII(one), adtBAD_PARAMS);
  EXPECT_TRUE(ext.isExternal());

  // COERCE_ASCIIII into other parameters leaves the result as it was.
  Int4ArrayAdt shaped;
  StringArray dims;
  dims << "5"
       << "5";
  ASSERT_EQ(shaped.setParams(dims), 0);
  EXPECT_EQ(asciiII(ext, shaped, true), adtCANT_COERCE);
  EXPECT_EQ(shaped.dimSz(0), 5u);
  // A result of another type.
  UInt1ArrayAdt other;
  const baseAdt* args[1] = {&stores};
  EXPECT_EQ(ext.adtAsciiToMemII(args, 1, other, false), adtFAILURE);
}

TEST_F(Large, DumpsAndTheirRefusals) {
  Int4ArrayAdt local;
  ASSERT_EQ(readText(local, "<2>;<1, -2>"), 0);
  ASSERT_EQ(local.dumpToFile("l.dat", true), 0);
  EXPECT_EQ(get(root + "/l.dat"), std::string("\0\0\0\1\xff\xff\xff\xfe", 8));
  for (const char* name : {"l.dat.gz", "tarvftp:l.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(local.dumpToFile(name, true), adtNOT_IMPLEMENTED);
  }
  // A local array of no elements writes an empty file.
  Int4OneDArray empty;
  ASSERT_EQ(readText(empty, "0;<>"), 0);
  ASSERT_EQ(empty.dumpToFile("e.dat", true), 0);
  EXPECT_TRUE(std::filesystem::exists(root + "/e.dat"));
  EXPECT_EQ(get(root + "/e.dat"), "");
  // An array in external form holds no elements to write.
  Int4ArrayAdt ext;
  external(ext, "1000, 1000", "x.dat");
  EXPECT_EQ(ext.dumpToFile("x2.dat", true), adtLARGE_UNLOADED);
  EXPECT_FALSE(std::filesystem::exists(root + "/x2.dat"));
  // Names outside the data root are refused.
  EXPECT_EQ(local.dumpToFile("../out.dat", true), adtFILE_OPEN_FAILURE);
  EXPECT_FALSE(std::filesystem::exists(base + "/out.dat"));
}

// COPY and the release of records.
class Copy : public Large {
 protected:
  // A chunked 1000 x 1000 int array with three chunks written, the others
  // never, flushed to its records.
  void makeSource(Int4ArrayAdt& v) {
    v.setAccessPtr(&access);
    const uint32_t dims[] = {1000, 1000};
    ASSERT_EQ(v.createArray(2, dims, stores), 0);
    for (uint32_t i : {0u, 500u, 999u}) {
      const uint32_t p[] = {i, i};
      ASSERT_EQ(v.setVal(p, static_cast<int>(i) + 1, stores), 0);
    }
    ASSERT_EQ(v.memToDb(), 0);
  }
};

TEST_F(Copy, ACopyHasARecordForEveryChunkInTheStoresGiven) {
  Int4ArrayAdt v, result;
  makeSource(v);
  const uint32_t n = v.numChunks();
  ASSERT_GT(n, 3u);
  const auto before = snapshot();
  LargeStoresAdt to;
  to.setAccessPtr(&access);
  to.set("copies", "db", 0);
  to.set(MemAccess::file(20), 0);
  to.set(MemAccess::file(21), 1);
  access.clearLog();
  ASSERT_EQ(copy(v, result, to), 0);
  EXPECT_EQ(createdIn(21), static_cast<int>(n));  // chunks never written included
  EXPECT_EQ(createdIn(20), 1);
  EXPECT_EQ(access.count(MemAccess::kCreate), static_cast<int>(n) + 1);
  EXPECT_EQ(access.count(MemAccess::kUpdate), 0);
  EXPECT_EQ(access.count(MemAccess::kDestroy), 0);
  for (const auto& [oid, bytes] : before) {
    ASSERT_NE(access.find(oid), nullptr);
    EXPECT_EQ(access.find(oid)->bytes, bytes);
  }
  EXPECT_TRUE(result.equal(v));
  // Stored, the copy reads back from its own records alone.
  ASSERT_EQ(result.memToDb(), 0);
  Int4ArrayAdt back;
  back.setAccessPtr(&access);
  ASSERT_EQ(load(back, Bytes(result.data(), result.data() + result.size())), 0);
  EXPECT_EQ(back.chunkManager()->master_fid(), MemAccess::file(20));
  EXPECT_EQ(back.chunkManager()->data_fid(), MemAccess::file(21));
  const uint32_t p[] = {500, 500};
  int x = 0;
  ASSERT_EQ(back.getVal(p, x), 0);
  EXPECT_EQ(x, 501);
  // Writing into the copy never reaches the source.
  ASSERT_EQ(back.setVal(p, -5, to), 0);
  ASSERT_EQ(back.memToDb(), 0);
  ASSERT_EQ(v.getVal(p, x), 0);
  EXPECT_EQ(x, 501);
}

TEST_F(Copy, StoresNamingNoDirectoryStoreKeepTheSourceStores) {
  Int4ArrayAdt v;
  makeSource(v);
  LargeStoresAdt nulls(2), empty(0), oneNamed(1);
  nulls.setAccessPtr(&access);
  oneNamed.set("dir", "db", 0);
  for (LargeStoresAdt* to : {&nulls, &empty}) {
    Int4ArrayAdt result;
    access.clearLog();
    ASSERT_EQ(copy(v, result, *to), 0);
    EXPECT_EQ(createdIn(11), static_cast<int>(v.numChunks()));
    EXPECT_EQ(createdIn(10), 1);
    EXPECT_TRUE(result.equal(v));
  }
  Int4ArrayAdt refused;
  EXPECT_EQ(copy(v, refused, oneNamed), adtBAD_PARAMS);
}

TEST_F(Copy, LocalCopiesAndCoercion) {
  Int4ArrayAdt local, result;
  ASSERT_EQ(readText(local, "<2, 2>;<1, 2, 3, 4>"), 0);
  LargeStoresAdt anywhere(2);
  anywhere.set("whatever", "db", 0);
  access.clearLog();
  ASSERT_EQ(copy(local, result, anywhere), 0);
  EXPECT_TRUE(result.islocal());
  EXPECT_TRUE(result.equal(local));
  EXPECT_TRUE(access.calls.empty());
  // COERCE_COPY into other parameters fails and leaves the result; into the
  // type without parameters it is a COPY.
  Int4ArrayAdt shaped;
  StringArray dims;
  dims << "3"
       << "3";
  ASSERT_EQ(shaped.setParams(dims), 0);
  EXPECT_EQ(copy(local, shaped, anywhere, true), adtCANT_COERCE);
  EXPECT_EQ(shaped.dimSz(0), 3u);
  Int4ArrayAdt plain;
  ASSERT_EQ(copy(local, plain, anywhere, true), 0);
  EXPECT_TRUE(plain.equal(local));
  // Another type.
  UInt1ArrayAdt bytes;
  EXPECT_EQ(copy(local, bytes, anywhere), adtFAILURE);
}

TEST_F(Copy, DropDestroysEveryRecordOnce) {
  Int4ArrayAdt v;
  makeSource(v);
  const size_t records = access.recordCount();
  ASSERT_EQ(records, 4u);  // three chunks and the directory
  access.clearLog();
  ASSERT_EQ(v.dropLargeData(), 0);
  EXPECT_EQ(access.count(MemAccess::kDestroy), 4);
  EXPECT_EQ(access.recordCount(), 0u);
  EXPECT_TRUE(v.isExternal());
  const uint32_t p[] = {0, 0};
  int x = 0;
  EXPECT_EQ(v.getVal(p, x), adtLARGE_UNLOADED);
  // Local arrays and arrays in external form have no records.
  Int4ArrayAdt local;
  ASSERT_EQ(readText(local, "<2>;<1, 2>"), 0);
  const uint8_t marks = local.flagBits();
  access.clearLog();
  EXPECT_EQ(local.dropLargeData(), 0);
  EXPECT_EQ(local.flagBits(), marks);
  EXPECT_EQ(v.dropLargeData(), 0);
  EXPECT_TRUE(access.calls.empty());
  // A failed destroy is passed up; the mark is set all the same.
  Int4ArrayAdt w;
  makeSource(w);
  access.failAt(MemAccess::kDestroy, 2);
  EXPECT_EQ(w.dropLargeData(), adtSM_ERROR);
  EXPECT_TRUE(w.isExternal());
}

TEST_F(Copy, ThroughTheDispatch) {
  Int4ArrayAdt v, result;
  makeSource(v);
  UdfInput in;
  baseAdt* args[1] = {&stores};
  in.init(&v, 1, args, T::_large_copy);
  UdfServices s;
  access.clearLog();
  ASSERT_EQ(v.invoke(in, &result, s), 0);
  EXPECT_EQ(access.count(MemAccess::kCreate), static_cast<int>(v.numChunks()) + 1);
  EXPECT_TRUE(result.equal(v));
}

}  // namespace
