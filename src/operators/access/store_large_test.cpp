// The store projection of large values: a large attribute of a permanent
// result is handed to its type's conversion (COPY, COERCE_COPY, ASCIIII,
// COERCE_ASCIIII) with the result's own stores from the catalog, and the
// processor a data server unpacks gives each stored value records of its
// own there, through the in-memory record access: the stored value reads
// back when every record of its source is gone, a SETVAL result's borrowed
// chunks included, and a value read by a bulk load from its data file is
// loaded into the result's stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/store.h"
#include "aptree.h"
#include "array_types.h"
#include "ascii_reader.h"
#include "data_source.h"
#include "framework/plan_placeholders.h"
#include "large_relations.h"
#include "large_stores.h"
#include "mem_access.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "relation_world.h"
#include "session/testing/session_fakes.h"
#include "store_lookup.h"
#include "tuple_processor.h"
#include "udf_input.h"
#include "valise.h"
#include "w_endian.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

using operators_testing::LargeRelations;

StringArray paramList(std::initializer_list<const char*> entries) {
  StringArray p;
  for (const char* e : entries) p << e;
  return p;
}

class StoreLargeTest : public TupleTest {
 protected:
  void SetUp() override {
    useArrayTypes();
    TupleTest::SetUp();
    char tmpl[] = "/tmp/tarv_store_large_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
    tarvAdtInfo.setAccessPtr(&access);
    source.setAccessPtr(&access);
    source.set(MemAccess::file(10), 0);
    source.set(MemAccess::file(11), 1);
    using T = AdtInfo;
    for (const char* r : {"BIG", "PBIG", "BIG__QTMPF_1"})
      rels.add(r, {{"a", T::_Int4Adt, true}, {"t", T::_Int4ArrayAdt, true}}, 5);
    rels.add("ONED", {{"a", T::_Int4Adt, true}, {"t", T::_Int4OneDArray, true}}, 6);
    rels.add("NOSTORE", {{"t", T::_Int4ArrayAdt, true}}, 7);
    rels.add("NOPART", {{"t", T::_Int4ArrayAdt, true}}, 8);
    rels.add("OPSTORE", {{"t", T::_Int4ArrayAdt, true}}, 9);
    for (const char* r : {"BIG", "PBIG", "BIG__QTMPF_1", "ONED", "NOSTORE", "NOPART", "OPSTORE"})
      rels.partitioned.insert(r);
    rels.params["PBIG/t"] = paramList({"50", "50"});
    for (const char* r : {"BIG", "PBIG", "ONED"}) {
      rels.storesFor(r, "t");
    }
    rels.stores["NOSTORE/t.0"] = "NOSTORE_T0";
    rels.stores["NOPART/t.0"] = "NOPART_T0";
    rels.stores["NOPART/t.1"] = "NOPART_T1";
    rels.stores["OPSTORE/t.0"] = "OPSTORE_T0";
    rels.stores["OPSTORE/t.1"] = OperatorStoreName;
  }
  void TearDown() override {
    tarvAdtInfo.setAccessPtr(nullptr);
    DataFiles::setRoot(nullptr);
    std::filesystem::remove_all(root);
    TupleTest::TearDown();
  }

  // body on a session thread whose catalog is rels.
  void asSession(const std::function<void()>& body) {
    world.session.catObj = &rels;
    session_testing::run_session(world.session, [&](tarvthread_t&) { body(); });
  }
  // The store projection of relation after a producer of code producer.
  int projection(const char* relation, tarv_op_t::OpCode producer, ProjList& list) {
    int rc = -1;
    asSession([&] {
      Store op;
      op.outputName = relation;
      list.initialize(-1);
      rc = op.createStoreProjList(producer == tarv_op_t::LOADFILE, list);
      lastError = errorText();
    });
    return rc;
  }
  // The store processor of relation as a data server unpacks it.
  void shipped(const char* relation, tarv_op_t::OpCode producer, TupleProcessor& out) {
    Valise v;
    asSession([&] {
      Store op;
      op.outputName = relation;
      TupleProcessor proc;
      ASSERT_EQ(op.createStoreTpProc(producer, proc), 0) << errorText();
      EXPECT_FALSE(proc.wholeLeftTuple()) << "a conversion never passes tuples through";
      ASSERT_EQ(proc.pack(v), 0);
    });
    Valise in(v.data(), v.size(), Valise::Source::received);
    ASSERT_EQ(out.unpack(in), 0) << errorText();
  }
  // A tuple of relation holding a = 7 and t = value.
  Tuple tupleOf(const char* relation, baseAdt& value) {
    std::vector<AttrRec> attrs = rels.attrsOf(relation);
    Int4Adt a(7);
    baseAdt* values[2] = {&a, &value};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec(relation).fixedObjLen, true), 0);
    return t;
  }
  // The stored tuple's attribute t read into value.
  void readBack(const char* relation, const Tuple& stored, baseAdt& value) {
    AttrRec t;
    ASSERT_EQ(rels.getAttrRec(relation, "t", t), 0);
    PredExpr e;
    ASSERT_EQ(e.initAttrExpr(t), 0);
    ASSERT_EQ(e.evaluate(stored, Tuple::null), 0);
    ASSERT_EQ(e.getValue()->memToDb(), 0);
    int len = static_cast<int>(e.getValue()->size());
    value.setAccessPtr(&access);
    ASSERT_EQ(value.dbToMem(e.getValue()->data(), len, false), 0);
  }
  Tuple evaluate(TupleProcessor& proc, const Tuple& in) {
    Tuple out;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    EXPECT_EQ(proc.evaluate(holds, out, in, Tuple::null, false, false), 0) << errorText();
    return out;
  }
  // Every record of the source's stores destroyed: the relation that held
  // the source is gone.
  void dropSourceRecords() {
    for (auto it = access.records.begin(); it != access.records.end();)
      it = it->first.file.store == 10 || it->first.file.store == 11 ? access.records.erase(it)
                                                                    : std::next(it);
  }
  size_t recordsOutsideSource() const {
    size_t n = 0;
    for (const auto& [oid, rec] : access.records) n += oid.file.store != 10 && oid.file.store != 11;
    return n;
  }
  // A chunked rows x cols array in the source's stores: elements (i, i mod
  // cols) for rows i = 0, rows / 2 and rows - 1 set to i + 1.
  void chunked(Int4ArrayAdt& v, uint32_t rows, uint32_t cols) {
    operators_testing::chunkedArray(v, rows, cols, source);
  }

  // The session thread's recorded errors; "" where there is no manager.
  static std::string errorText() {
    BaseErrorManager* m = BaseErrorManager::MyErrorManager();
    const char* t = m != nullptr ? m->GetInternalErrorString() : nullptr;
    return t != nullptr ? t : "";
  }

  std::string lastError;  // of the last projection
  RelationWorld world{1, 1};
  FakeCatalog types;
  LargeRelations rels{types};
  MemAccess access;
  LargeStoresAdt source;
  std::string root;
};

// The element's function node, or null when it is no application.
const Af_apply_t* applied(const ProjList& list, int i) {
  const Aptree_t* t = list.elem(i).ptree;
  return t != nullptr ? dynamic_cast<const Af_apply_t*>(t->func) : nullptr;
}

TEST_F(StoreLargeTest, EachLargeAttributeOfAPermanentResultGetsItsConversion) {
  struct Case {
    const char* relation;
    tarv_op_t::OpCode producer;
    const char* function;  // null: a plain reference
    AdtInfo::FuncId id;
  };
  const Case cases[] = {
      {"BIG", tarv_op_t::SELECT, "COPY", AdtInfo::_large_copy},
      {"PBIG", tarv_op_t::SELECT, "COERCE_COPY", AdtInfo::_coerce_large_copy},
      {"BIG", tarv_op_t::LOADFILE, "ASCIIII", AdtInfo::_ascii_to_mem_II},
      {"PBIG", tarv_op_t::LOADFILE, "COERCE_ASCIIII", AdtInfo::_coerce_ascii_to_mem_II},
      {"ONED", tarv_op_t::SELECT, "COPY", AdtInfo::_large_copy},
      // A temporary result's large values keep their stores.
      {"BIG__QTMPF_1", tarv_op_t::SELECT, nullptr, AdtInfo::_bogus},
      {"BIG__QTMPF_1", tarv_op_t::LOADFILE, nullptr, AdtInfo::_bogus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relation) + " " + std::to_string(c.producer));
    ProjList list;
    ASSERT_EQ(projection(c.relation, c.producer, list), 0) << lastError;
    ASSERT_EQ(list.count(), 2);
    EXPECT_STREQ(list.elem(0).name, "a");
    EXPECT_EQ(applied(list, 0), nullptr) << "a plain attribute is referred to";
    EXPECT_STREQ(list.elem(1).name, "t");
    EXPECT_STREQ(list.elem(1).storeName, "$NULL");
    const Af_apply_t* f = applied(list, 1);
    if (c.function == nullptr) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name(), c.function);
    EXPECT_EQ(f->funcid(), c.id);
    const Aptree_t& tree = *list.elem(1).ptree;
    EXPECT_EQ(f->return_type(tree).baseType(), rels.attrsOf(c.relation)[1].type.baseType());
    EXPECT_EQ(f->return_type(tree).isParameterized(), std::string(c.relation) == "PBIG");
    ASSERT_EQ(tree.nargs, 2);
    const auto* ref = dynamic_cast<const Arelattr_t*>(tree.args[0].func);
    ASSERT_NE(ref, nullptr);
    EXPECT_STREQ(ref->relname(), "$1");
    EXPECT_STREQ(ref->attrname(), "t");
    const auto* lit = dynamic_cast<const Aliteral_t*>(tree.args[1].func);
    ASSERT_NE(lit, nullptr);
    const auto* stores = dynamic_cast<const LargeStoresAdt*>(lit->adt());
    ASSERT_NE(stores, nullptr);
    ASSERT_EQ(stores->storeCount(), 2);
    EXPECT_EQ(stores->name(0), "db." + std::string(c.relation) + "_T0");
    EXPECT_EQ(stores->name(1), "db." + std::string(c.relation) + "_T1");
  }
}

TEST_F(StoreLargeTest, TheStoresComeFromTheCatalogOrTheProjectionFails) {
  struct Case {
    const char* relation;
    int rc;
    const char* store1;  // the second store named, when built
  };
  const Case cases[] = {
      // No store under "t.1": the catalog's error names the relation.
      {"NOSTORE", tarvSTORE_NOT_FOUND, nullptr},
      // A store 1 of its own needs a partitioning.
      {"NOPART", tarvFILE_NOT_FOUND, nullptr},
      // The operator's store needs none, and is named bare.
      {"OPSTORE", 0, "$OperatorStore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relation);
    ProjList list;
    ASSERT_EQ(projection(c.relation, tarv_op_t::SELECT, list), c.rc) << lastError;
    if (c.rc != 0) {
      if (c.rc == tarvSTORE_NOT_FOUND) {
        EXPECT_NE(lastError.find(std::string("table ") + c.relation), std::string::npos)
            << lastError;
      }
      continue;
    }
    ASSERT_EQ(list.count(), 1);
    const Aptree_t& tree = *list.elem(0).ptree;
    ASSERT_EQ(tree.nargs, 2);
    const auto* stores = dynamic_cast<const LargeStoresAdt*>(
        dynamic_cast<const Aliteral_t*>(tree.args[1].func)->adt());
    ASSERT_NE(stores, nullptr);
    EXPECT_STREQ(stores->name(1), c.store1);
  }
}

// COPY through the processor a data server unpacks: the stored value has a
// record of its own for every chunk in the result's stores, so it reads
// back whole when the source relation's records are all gone. COERCE_COPY
// gives the value the attribute's parameters first: a value of another
// shape is refused, never stored.
TEST_F(StoreLargeTest, ACopiedValueOutlivesEveryRecordOfItsSource) {
  struct Case {
    const char* relation;
    uint32_t rows, cols;
    bool copies;
  };
  const Case cases[] = {
      {"BIG", 1000, 1000, true},
      {"PBIG", 50, 50, true},
      {"PBIG", 25, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relation) + " " + std::to_string(c.rows));
    access.records.clear();
    Int4ArrayAdt v;
    ASSERT_NO_FATAL_FAILURE(chunked(v, c.rows, c.cols));
    const Tuple in = tupleOf(c.relation, v);
    TupleProcessor proc;
    ASSERT_NO_FATAL_FAILURE(shipped(c.relation, tarv_op_t::SELECT, proc));
    const size_t before = recordsOutsideSource();
    Tuple out;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    const int rc = proc.evaluate(holds, out, in, Tuple::null, false, false);
    if (!c.copies) {
      EXPECT_EQ(rc, adtCANT_COERCE);
      continue;
    }
    ASSERT_EQ(rc, 0) << errorText();
    EXPECT_GT(recordsOutsideSource(), before) << "records written in the result's stores";
    dropSourceRecords();
    Int4ArrayAdt back;
    readBack(c.relation, out, back);
    ASSERT_TRUE(back.isChunked());
    for (uint32_t i : {0u, 1u, c.rows / 2, c.rows - 1}) {
      const uint32_t p[] = {i, i};
      int x = -1;
      ASSERT_EQ(back.getVal(p, x), 0) << i;
      EXPECT_EQ(x, i == 1 ? 0 : static_cast<int>(i) + 1) << i;
    }
  }
}

// The whole store on a data server of this process: Store writes a stored
// input into the permanent result, each large value copied by the
// processor it unpacked; the result's records read back, every element in
// place, once the input's records are gone.
TEST_F(StoreLargeTest, AStoreOnADataServerWritesCopiesOfItsInputsLargeValues) {
  using T = AdtInfo;
  rels.add("IN_BIG", {{"a", T::_Int4Adt, true}, {"t", T::_Int4ArrayAdt, true}}, 10);
  const uint32_t rows[] = {300, 400, 500};
  std::vector<RecordBytes> input;
  for (uint32_t r : rows) {
    Int4ArrayAdt v;
    ASSERT_NO_FATAL_FAILURE(chunked(v, r, 300));
    const Tuple t = tupleOf("IN_BIG", v);
    input.emplace_back(t.body(), t.body() + t.length());
  }
  world.session.catObj = &rels;
  world.makeFile(0, "db.IN_BIG", input);
  auto* heap = new HeapFile;
  heap->outputName = "IN_BIG";
  heap->setPlacement(placementOf({{0}}));
  heap->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
  Store op;
  ASSERT_EQ(op.initialize(heap, char_array_t("BIG", ""), false, tarv_op_t::SELECT), 0);
  op.setPlacement(placementOf({{0}}));
  op.setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
  const auto r = world.run(op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  for (stats_entry_t* e : world.session.stats_queue) delete e;
  world.session.stats_queue.clear();

  operators_testing::recordsSeen().clear();
  operators_testing::LendCode lend(tarv_op_t::SCAN);
  operators_testing::StoreLookup look;
  look.names = {"db.BIG"};
  look.readRecords = true;
  look.setPlacement(placementOf({{0}}));
  ASSERT_EQ(world.run(look).wait, 0);
  const std::vector<RecordBytes> stored = operators_testing::recordsSeen()[{0, "db.BIG"}];
  ASSERT_EQ(stored.size(), input.size());
  dropSourceRecords();
  // One value per row count, in any order.
  std::set<uint32_t> seen;
  for (const RecordBytes& bytes : stored) {
    Tuple t;
    t.load(bytes.data(), static_cast<uint32_t>(bytes.size()));
    Int4ArrayAdt back;
    readBack("BIG", t, back);
    ASSERT_TRUE(back.isChunked());
    StringArray shape;
    ASSERT_EQ(back.getParams(shape), 0);
    ASSERT_EQ(shape.GetCount(), 2);
    const uint32_t n = static_cast<uint32_t>(std::stoul(shape[0].String()));
    seen.insert(n);
    for (uint32_t i : {0u, 1u, n / 2, n - 1}) {
      const uint32_t p[] = {i, i % 300};
      int x = -1;
      ASSERT_EQ(back.getVal(p, x), 0) << n << " " << i;
      EXPECT_EQ(x, i == 1 ? 0 : static_cast<int>(i) + 1) << n << " " << i;
    }
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{300, 400, 500}));
}

// A SETVAL result borrows its source's chunk records; stored into a
// permanent relation it is copied, never kept borrowing: it reads back
// with the value set when the records of both are gone.
TEST_F(StoreLargeTest, ASetValResultIsStoredWithChunksOfItsOwn) {
  Int4OneDArray v;
  v.setAccessPtr(&access);
  const uint32_t n = 100000;  // four chunks
  ASSERT_EQ(v.createArray(1, &n, source), 0);
  std::vector<int> values(n);
  for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int>(i);
  ASSERT_EQ(v.writeSubArray(0, n, values.data(), 1), 0);
  ASSERT_EQ(v.memToDb(), 0);
  Int4OneDArray set;
  Int4Adt index(5), value(-1);
  baseAdt* args[] = {&index, &value, &source};
  UdfInput frame;
  frame.init(&v, 3, args, AdtInfo::_set_val);
  UdfServices services;
  ASSERT_EQ(v.invoke(frame, &set, services), 0);
  ASSERT_EQ(set.memToDb(), 0);

  const Tuple in = tupleOf("ONED", set);
  TupleProcessor proc;
  ASSERT_NO_FATAL_FAILURE(shipped("ONED", tarv_op_t::SELECT, proc));
  const Tuple out = evaluate(proc, in);
  dropSourceRecords();
  Int4OneDArray back;
  readBack("ONED", out, back);
  for (uint32_t i : {0u, 5u, 6u, 30000u, 99999u}) {
    int x = 0;
    ASSERT_EQ(back.getVal(i, x), 0) << i;
    EXPECT_EQ(x, i == 5 ? -1 : static_cast<int>(i)) << i;
  }
}

// After a bulk load the value holds only its data file's name: ASCIIII
// loads the file into the result's stores. Its COERCE_ form gives the
// value the attribute's parameters first; one whose shape they refuse is
// an error, never a stored value of another shape.
TEST_F(StoreLargeTest, AfterABulkLoadTheDataFileIsLoadedIntoTheResultsStores) {
  // Larger than a local array: read from text, the value only names it.
  constexpr uint32_t kCount = 2500;
  std::string file(kCount * 4, '\0');
  for (uint32_t i = 0; i < kCount; ++i) w_be::store32(&file[i * 4], 100 + i);
  std::ofstream(root + "/t.dat", std::ios::binary) << file;
  struct Case {
    const char* relation;
    const char* text;
    bool loads;
  };
  const Case cases[] = {
      {"BIG", "<50, 50>;\"t.dat\"", true},
      {"PBIG", "<50, 50>;\"t.dat\"", true},
      {"PBIG", "<25, 100>;\"t.dat\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relation) + " " + c.text);
    Int4ArrayAdt v;
    v.setAccessPtr(&access);
    std::istringstream text(c.text);
    AsciiReader reader(text);
    reader.set_delimiter_scheme(&AsciiStream::tarv_string);
    ASSERT_EQ(v.adtAsciiToMem(reader), 0);
    ASSERT_TRUE(v.isExternal());
    const Tuple in = tupleOf(c.relation, v);
    TupleProcessor proc;
    ASSERT_NO_FATAL_FAILURE(shipped(c.relation, tarv_op_t::LOADFILE, proc));
    Tuple out;
    PredTreeNode::SQLBool holds = PredTreeNode::SQLfalse;
    const int rc = proc.evaluate(holds, out, in, Tuple::null, false, false);
    if (!c.loads) {
      EXPECT_EQ(rc, adtCANT_COERCE);
      continue;
    }
    ASSERT_EQ(rc, 0) << errorText();
    Int4ArrayAdt back;
    readBack(c.relation, out, back);
    EXPECT_FALSE(back.isExternal());
    for (uint32_t i = 0; i < kCount; i += 7) {
      const uint32_t p[] = {i / 50, i % 50};
      int x = 0;
      ASSERT_EQ(back.getVal(p, x), 0) << i;
      EXPECT_EQ(x, static_cast<int>(100 + i)) << i;
    }
  }
}

}  // namespace
