// The record classes of the structure, statistics, cluster, user, database,
// schema and trigger relations: their columns against the catalog's own
// SYS_ATTRIBUTES rows, their tuple layouts, their built-in rows, dates,
// universes, nulls and printed forms; and the cluster description files as
// the configuration library writes them, read back as rows.
#include "records/catalog_records.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "caches/catalog_array.h"
#include "config_info.h"
#include "boot/cluster_description.h"
#include "data_source.h"
#include "fake_catalog_session.h"
#include "record_fixture.h"
#include "records/catalog_tables.h"
#include "records/indices_info.h"
#include "records/view_records.h"
#include "testing/config_fixture.h"
#include "w_endian.h"

namespace {

using catalog_testing::internalText;

// Fixture for the tests in this file. RecordTest supplies the base; the helpers here turn load
// text into comparable strings and read single words out of a tuple, so that a test can check a
// whole relation or a layout with one comparison.
class Records : public RecordTest {
 protected:
  // The rows of a load text molded one by one into rec; each row is
  // handed to collect.
  template <class R>
  static std::vector<std::string> rowsOf(R& rec, const std::string& text,
                                         std::string (*show)(const R&)) {
    // The row callback is a plain function with one void* argument, so its lambda can capture
    // nothing. The record, the formatter and the output travel through this struct instead. For
    // the same reason show is a function pointer, and callers pass lambdas without captures.
    struct Ctx {
      R* rec;
      std::string (*show)(const R&);
      std::vector<std::string> out;
    } ctx{&rec, show, {}};
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failure the rows collected so far are still returned, and the caller's comparison fails
    // too.
    EXPECT_EQ(forEachImageRow(
                  rec, text,
                  [](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->out.push_back(c->show(*c->rec));
                  },
                  &ctx),
              0)
        << internalText();
    // The caller's rec still holds the last row molded into it. Later checks, such as printing db
    // or dev after this call, depend on that.
    return ctx.out;
  }
  // Reads the big-endian 32-bit word at a byte offset of the tuple body. For an integer column
  // this is the value; for a string column it is the body offset where the text starts.
  static int32_t slot(const Tuple& t, int32_t offset) { return w_be::load32(t.body() + offset); }
};

// Every catalog relation and view, with the end of its tuples' fixed part.
const std::map<std::string, int> kFixedEnds = {
    {"SYS_ATTRIBUTES", 32},
    {"SYS_STORES", 24},
    {"SYS_PARTITIONS", 36},
    {"SYS_STATISTICS", 56},
    {"SYS_RELATION_STATISTICS", 24},
    {"SYS_NODES", 40},
    {"SYS_DEVICES", 36},
    {"SYS_USERS", 12},
    {"SYS_AUTHENTICATE", 20},
    {"SYS_PRIVILEGES", 28},
    {"SYS_DATABASES", 44},
    {"SYS_SQLSCHEMA", 20},
    {"SYS_TRIGGERS", 32},
    {"SYS_INDICES", 68},
    {"SYS_V_ENTITY_USAGE", 28},
    {"SYS_V_CACHE_USAGE", 32},
    {"SYS_V_NET_USAGE", 48},
    {"SYS_V_DISK_USAGE", 44},
    {"SYS_V_CPU_USAGE", 28},
    {"SYS_V_DIRECTORIES", 64},
    {"SYS_V_EXTENTS", 36},
    {"SYS_V_STORES", 36},
    {"SYS_V_VOLUMES", 64},
    {"SYS_V_BP_STATISTICS", 32},
    {"SYS_V_TRANSACTIONS", 36},
    {"SYS_V_LOCKS", 36},
    {"SYS_V_THREADS", 76},
    {"SYS_V_STORE_STATS", 44},
    {"SYS_V_DISK_STATS", 40},
    {"SYS_V_NODE_TIME", 24},
    {"SYS_V_FAILPOINT", 44},
    {"SYS_RELATIONS", 88},
    {"SYS_ATTRIBUTE_STORES", 24},
    {"SYS_TYPES", 76},
    {"SYS_QUERY_LOG", 60},
    {"SYS_FUNCTIONS", 108},
    {"SYS_REFCOUNTS", 16},
    {"SYS_VDEVICES", 32},
    {"SYS_AGGREGATES", 60},
    {"SYS_ORDERING", 36},
    {"SYS_PRIVILEGES", 28},
    {"SYS_ERRORS", 12},
};

// Three descriptions of each relation must agree: the SYS_ATTRIBUTES rows, the schema of the
// record class, and the column table behind columnOffset. A column changed in one of them alone
// fails here under the relation's name.
TEST_F(Records, EachClassMatchesItsAttributeRowsAndLayout) {
  // The catalog's SYS_ATTRIBUTES rows, by tuple type: name, type code,
  // offset, not-null flag, in position order.
  struct Attr {
    std::string name;
    int type, seq, offset;
    bool notNull;
  };
  // Rows are appended in image order and not sorted, so the later check that rows[i].seq equals i
  // also proves that the image lists each relation's columns in position order.
  std::map<int, std::vector<Attr>> byType;
  CattributesInfo attr;
  std::string image;
  // The load image may come in several pieces. They are read until the first null and joined
  // before any row is parsed.
  for (int i = 0; attr.GetLoadImage(i) != nullptr; ++i) image += attr.GetLoadImage(i);
  struct Ctx {
    CattributesInfo* rec;
    std::map<int, std::vector<Attr>>* by;
  } ctx{&attr, &byType};
  ASSERT_EQ(forEachImageRow(
                attr, image,
                [](void* p) {
                  auto* c = static_cast<Ctx*>(p);
                  const CattributesInfo& a = *c->rec;
                  (*c->by)[a.get_tupleTypeId()].push_back({a.get_name(), a.get_attrTypeId(),
                                                           a.get_attrSeq(), a.get_offset(),
                                                           a.get_isNotNull()});
                },
                &ctx),
            0)
      << internalText();
  size_t total = 0;
  for (auto& [type, rows] : byType) total += rows.size();
  // The loop below looks only at the tuple types of known relations. The total also catches rows
  // filed under a type that no relation has, and it must change whenever a column is added or
  // removed.
  EXPECT_EQ(total, 319u);

  // Equal sizes, together with the lookup of every name in the loop, show that no catalog relation
  // is missing from the table of fixed ends.
  ASSERT_EQ(kFixedEnds.size(), catalogRelations().size());
  const std::set<std::string> globals = {"SYS_NODES",        "SYS_DEVICES", "SYS_ERRORS",
                                         "SYS_AUTHENTICATE", "SYS_USERS",   "SYS_DATABASES",
                                         "SYS_VDEVICES"};
  for (const auto& [relation, fixedEnd] : kFixedEnds) {
    SCOPED_TRACE(relation);
    auto rec = makeCatalogRecord(relation.c_str());
    ASSERT_NE(rec, nullptr);
    const CatalogRelation* rel = findCatalogRelation(relation.c_str());
    ASSERT_NE(rel, nullptr);
    EXPECT_STREQ(rec->relname(), rel->name);
    // The set lists the global relations exactly: one that is global but not listed fails just as
    // one that is listed but local.
    EXPECT_EQ(rec->IsGlobal(), globals.count(relation) == 1);
    for (int i = 0; i < rec->numattr(); ++i)
      EXPECT_EQ(rec->GetAttrTypeLength(i), columnLength(rel->columns[i].kind)) << i;
    // For a type without rows, operator[] makes an empty vector, so the size assertion reports the
    // gap. That assertion also keeps rows[i] within bounds in the loop that follows.
    const std::vector<Attr>& rows = byType[rel->typeId()];
    ASSERT_EQ(static_cast<int>(rows.size()), rec->numattr());
    for (int i = 0; i < rec->numattr(); ++i) {
      EXPECT_EQ(rows[i].name, rec->attrname(i));
      EXPECT_EQ(rows[i].seq, i);
      EXPECT_EQ(rows[i].type, static_cast<int>(rec->schema()[i].myType().baseType()));
      EXPECT_EQ(rows[i].offset, columnOffset(*rel, i));
      EXPECT_TRUE(rows[i].notNull);
    }
    EXPECT_EQ(rec->fixedLen(), fixedEnd);
    // A record made by the constructor becomes a tuple: no member left null.
    Tuple t;
    ASSERT_EQ(rec->CreateTuple(t), 0) << internalText();
    // Text lies behind the fixed part, so the length may exceed fixedEnd but never fall below it.
    EXPECT_GE(static_cast<int>(t.length()), fixedEnd);
  }
}

TEST_F(Records, ViewsAreLocalWithoutRowsAndRoundTripTheirColumns) {
  for (const CatalogRelation& r : catalogRelations()) {
    if (!r.isView()) continue;
    SCOPED_TRACE(r.name);
    auto rec = makeCatalogRecord(r.name);
    ASSERT_NE(rec, nullptr);
    EXPECT_STREQ(rec->relname(), r.name);
    EXPECT_FALSE(rec->IsGlobal());
    EXPECT_EQ(rec->GetLoadImage(0), nullptr);
  }
  // Names are matched whole and with case: one missing its final S and one in lower case both give
  // null, not a near match.
  EXPECT_EQ(makeCatalogRecord("SYS_V_LOCK"), nullptr);
  EXPECT_EQ(makeCatalogRecord("sys_v_locks"), nullptr);

  Cv_locksInfo l;
  // A record fresh from its constructor holds null string pointers, which print as (null), and
  // zero integers.
  EXPECT_EQ(written(l),
            "Class Cv_locksInfo\n\tnode_id: 0\n\tlock_name: (null)\n\tlock_mode: (null)\n"
            "\tlock_duration: (null)\n\tlock_status: (null)\n\tlock_children: 0\n"
            "\tlock_tid: (null)\n");
  ASSERT_EQ(l.set(2, "L(s(1.5))", "EX", "LONG", "G", 3, "0.17"), 0);
  EXPECT_TRUE(l.wasSet());
  Tuple t;
  ASSERT_EQ(l.CreateTuple(t), 0) << internalText();
  // Strings are appended after the 36-byte fixed part, in column order.
  EXPECT_EQ(slot(t, 12), 36);
  // The slots take four bytes each from offset 8: node_id at 8, the four strings at 12, 16, 20 and
  // 24, lock_children at 28 and lock_tid at 32, which ends the fixed part at 36.
  EXPECT_EQ(slot(t, 28), 3);
  Cv_locksInfo back;
  ASSERT_EQ(back.load(t), 0) << internalText();
  EXPECT_EQ(back.get_node_id(), 2);
  EXPECT_STREQ(back.get_lock_name(), "L(s(1.5))");
  EXPECT_STREQ(back.get_lock_duration(), "LONG");
  EXPECT_EQ(back.get_lock_children(), 3);
  EXPECT_STREQ(back.get_lock_tid(), "0.17");

  // A view with a timestamp first: the integers follow its 8 bytes.
  Cv_cpu_usageInfo c;
  TimestampAdt now;
  ASSERT_EQ(now.setValue(2001, 3, 4, 5, 6, 7.0f), 0);
  ASSERT_EQ(c.set(now, 1, 250, -4), 0);
  ASSERT_EQ(c.CreateTuple(t), 0) << internalText();
  // The timestamp fills 8 to 16, so the integers 1, 250 and -4 lie at 16, 20 and 24 and the fixed
  // part ends at 28. The negative value shows that the sign survives the stored form.
  EXPECT_EQ(slot(t, 16), 1);
  EXPECT_EQ(slot(t, 24), static_cast<int32_t>(-4));
  Cv_cpu_usageInfo cb;
  ASSERT_EQ(cb.load(t), 0) << internalText();
  EXPECT_DOUBLE_EQ(cb.get_isNow().getNumericValue(), now.getNumericValue());
  EXPECT_EQ(cb.get_kernelTime(), 250);
  EXPECT_EQ(cb.get_userTime(), -4);

  Cv_volumesInfo v;
  EXPECT_NE(written(v).find("\tdevice_quota_KB: 0\n"), std::string::npos) << written(v);
  Cv_extentsInfo e;
  EXPECT_NE(written(e).find("\tPmap: (null)\n"), std::string::npos) << written(e);
}

TEST_F(Records, StatisticsSlotsFollowTheLayoutRule) {
  const CatalogRelation& rel = *findCatalogRelation("SYS_STATISTICS");
  // Columns advance by four bytes from 8 up to 40. The column at 40 takes eight, so the last
  // starts at 48 and, with eight bytes of its own, ends at the fixed end of 56.
  const std::vector<int> expected = {8, 12, 16, 20, 24, 28, 32, 36, 40, 48};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(columnOffset(rel, i), expected[i]) << i;
  const CatalogRelation& rs = *findCatalogRelation("SYS_RELATION_STATISTICS");
  // The third column starts at 20, so the two before it share the twelve bytes from 8. Its own
  // four bytes reach the fixed end of 24.
  EXPECT_EQ(columnOffset(rs, 2), 20);
}

TEST_F(Records, StoresAndPartitionsImagesCoverEveryIdentifierOnce) {
  CstoresInfo s;
  const auto stores = rowsOf<CstoresInfo>(s, storesImage()[0], [](const CstoresInfo& r) {
    return std::to_string(r.get_relId()) + "/" + std::to_string(r.get_storeId()) + "/" +
           std::to_string(r.get_reference_count());
  });
  CpartitionsInfo p;
  const auto parts = rowsOf<CpartitionsInfo>(p, partitionsImage()[0], [](const CpartitionsInfo& r) {
    return std::to_string(r.get_storeId()) + "/" + std::to_string(r.get_funcId()) + "/" +
           std::to_string(r.get_strategy()) + "/" + std::to_string(r.get_numFrags()) + "/" +
           r.get_hints() + "/" + std::to_string(r.get_vdId());
  });
  ASSERT_EQ(stores.size(), 41u);
  ASSERT_EQ(parts.size(), 41u);
  // One counter for each identifier from 960 to 1000, which makes 41. The range assertions must
  // come before the increment, since the identifier less 960 is the index: 960 gives 0 and 1000
  // gives 40.
  std::vector<int> seen(41, 0);
  for (size_t i = 0; i < 41; ++i) {
    const int id = storeOrder()[i];
    ASSERT_GE(id, 960);
    ASSERT_LE(id, 1000);
    ++seen[static_cast<size_t>(id - 960)];
    // Rows must follow storeOrder, not merely contain the same identifiers. For 960 the store row
    // reads 960/960/1: relation and store share the number, with one reference.
    EXPECT_EQ(stores[i], std::to_string(id) + "/" + std::to_string(id) + "/1");
    // For 960 this is 960/-1/1/0//0: function -1, strategy 1, no fragments, empty hints between
    // the double slash, and virtual device 0.
    EXPECT_EQ(parts[i], std::to_string(id) + "/-1/1/0//0");
  }
  for (int n : seen) EXPECT_EQ(n, 1);
}

// A null member does not survive a tuple. It prints as (null) in the original record but is read
// back as an empty array or empty text, so readers of stored rows get a pointer they can use.
TEST_F(Records, NullMembersBecomeEmptyValuesInTuplesAndPrintAsNull) {
  CpartitionsInfo p;
  EXPECT_NE(written(p).find("\tattrSeq: (null)\n"), std::string::npos) << written(p);
  Tuple t;
  ASSERT_EQ(p.CreateTuple(t), 0) << internalText();
  CpartitionsInfo back;
  ASSERT_EQ(back.load(t), 0);
  ASSERT_NE(back.get_attrSeq(), nullptr);
  // The expected value is built as an array of no elements and compared by its printed text. The
  // array belongs to the test, hence the unique_ptr.
  const std::unique_ptr<Int4OneDArray> empty(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
  EXPECT_EQ(text(back.get_attrSeq()), text(empty.get()));
  EXPECT_STREQ(back.get_hints(), "");

  CstatisticsInfo s;
  EXPECT_NE(written(s).find("\tavgValue: (null)\n"), std::string::npos);
  ASSERT_EQ(s.CreateTuple(t), 0);
  CstatisticsInfo sb;
  ASSERT_EQ(sb.load(t), 0);
  EXPECT_STREQ(sb.get_avgValue(), "");
  EXPECT_STREQ(sb.get_minValue(), "");
  EXPECT_STREQ(sb.get_maxValue(), "");

  CtriggersInfo tr;
  EXPECT_NE(written(tr).find("\tattrs: (null)\n"), std::string::npos);
  ASSERT_EQ(tr.CreateTuple(t), 0);
  CtriggersInfo tb;
  ASSERT_EQ(tb.load(t), 0);
  ASSERT_NE(tb.get_attrs(), nullptr);
}

TEST_F(Records, RelationStatisticsPrintThreeTabbedLines) {
  Crelation_statisticsInfo r;
  EXPECT_EQ(written(r),
            "Class Crelation_statisticsInfo\n\trelId: 0\n\tnumPages: 0\n\tnumTuples: 0\n");
}

TEST_F(Records, TriggerRowsReadBackAndEventsHaveTheirNames) {
  CtriggersInfo t;
  int cols[] = {0, 2};
  t.set("T1", "EMP", BaseCatalogInfo::InitInt4OneDArray(2, cols), true, 2, "act");
  Tuple tuple;
  ASSERT_EQ(t.CreateTuple(tuple), 0) << internalText();
  CtriggersInfo back;
  ASSERT_EQ(back.load(tuple), 0);
  EXPECT_TRUE(back.get_before());
  EXPECT_EQ(back.get_event(), 2);
  EXPECT_STREQ(back.get_table_name(), "EMP");
  // The two arrays are separate objects, so their printed texts are compared, not their pointers.
  EXPECT_EQ(text(back.get_attrs()), text(t.get_attrs()));
  back.set_event(1);
  EXPECT_NE(written(back).find("\tevent: 1\n"), std::string::npos);
  // Codes 0 to 2 have names, and 1 is spelled with a leading underscore. Anything outside,
  // negative codes included, gives UNKNOWN instead of failing. The record itself prints the
  // number, not the name.
  const std::map<int, std::string> names = {
      {0, "INSERT"}, {1, "_DELETE"}, {2, "UPDATE"}, {3, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [code, name] : names) EXPECT_EQ(eTriggerEvent::GetName(code), name);
  // Neither schemas nor triggers have built-in rows.
  CsqlschemaInfo sq;
  EXPECT_EQ(sq.GetLoadImage(0), nullptr);
  EXPECT_EQ(t.GetLoadImage(0), nullptr);
  CstatisticsInfo st;
  EXPECT_EQ(st.GetLoadImage(0), nullptr);
  CnodesInfo n;
  EXPECT_EQ(n.GetLoadImage(0), nullptr);
}

TEST_F(Records, DatesReadPaddedOrNotAndAreRecordedOnlyWhenRefused) {
  CauthenticateInfo a;
  a.set("U", "enc", nullptr);
  EXPECT_EQ(a.get_modDate(), nullptr);
  EXPECT_NE(written(a).find("\tmodDate: (null)\n"), std::string::npos);
  // Clearing the error text first makes the empty text after set_modDate prove that an accepted
  // date records nothing.
  catalog_testing::resetErrors();
  ASSERT_EQ(a.set_modDate("1999-2-9"), 0);
  EXPECT_EQ(internalText(), "");
  int32_t y = 0, m = 0, d = 0;
  ASSERT_EQ(a.get_modDate()->GetYMD(y, m, d), 0);
  // Year, month and day are folded into one number, 1999 * 10000 + 2 * 100 + 9 = 19990209, so a
  // single comparison covers all three.
  EXPECT_EQ(y * 10000 + m * 100 + d, 19990209);
  const int32_t day = a.get_modDate()->getNumericValue();
  ASSERT_EQ(a.set_modDate("1999-02-09"), 0);
  EXPECT_EQ(a.get_modDate()->getNumericValue(), day);
  EXPECT_NE(a.set_modDate("not a date"), 0);
  EXPECT_NE(a.get_modDate(), nullptr);  // the record keeps its new date object
  // The refused date has left its error text behind; it is cleared before the rest of the test.
  catalog_testing::resetErrors();

  CauthenticateInfo fresh;
  // InitNullFields replaces the null members in place: both texts become empty, and the date
  // becomes an object whose day number is 0.
  fresh.InitNullFields();
  EXPECT_STREQ(fresh.get_authId(), "");
  EXPECT_STREQ(fresh.get_password(), "");
  ASSERT_NE(fresh.get_modDate(), nullptr);
  EXPECT_EQ(fresh.get_modDate()->getNumericValue(), 0);
}

TEST_F(Records, BuiltInUserAndDatabaseRows) {
  CusersInfo u;
  const auto users = rowsOf<CusersInfo>(
      u, usersImage()[0], [](const CusersInfo& r) { return std::string(r.get_authId()); });
  EXPECT_EQ(users, std::vector<std::string>{"_SYSTEM"});

  // The password row holds no built-in password: the empty text, which the
  // installation's encoding replaces in the catalog itself.
  CauthenticateInfo a;
  auto show = [](const CauthenticateInfo& r) {
    return std::string(r.get_authId()) + "/" + r.get_password();
  };
  EXPECT_EQ(rowsOf<CauthenticateInfo>(a, authenticateImage()[0], show),
            std::vector<std::string>{"_SYSTEM/"});
  EXPECT_EQ(a.GetLoadImage(1), nullptr);

  CdatabasesInfo db;
  const auto dbs = rowsOf<CdatabasesInfo>(db, databasesImage()[0], [](const CdatabasesInfo& r) {
    // The four box corners are joined without separators, so 1111 means 1, 1, 1, 1. The 1 after
    // the owner says that creation and dump time are equal, which avoids fixing the time itself.
    const TarvRectangle b = r.get_universe().getBox();
    return std::string(r.get_dbName()) + "/" + r.get_owner() + "/" +
           std::to_string(r.get_crtime()->getNumericValue() ==
                          r.get_dumptime()->getNumericValue()) +
           "/" + std::to_string(r.get_logging()) + "/" + std::to_string(b.xlo()) +
           std::to_string(b.ylo()) + std::to_string(b.xhi()) + std::to_string(b.yhi());
  });
  EXPECT_EQ(dbs, std::vector<std::string>{"GLOBAL/_SYSTEM/1/1/1111"});
  EXPECT_NE(written(db).find("\tlogging: 1\n"), std::string::npos);

  // A database row's fixed part ends at 44: its first text starts there,
  // after the universe's 16 bytes from 28.
  Tuple t;
  ASSERT_EQ(db.CreateTuple(t), 0) << internalText();
  // The first column's slot holds 44, the start of its text. The universe is column 5, at 28, and
  // its sixteen bytes end there.
  EXPECT_EQ(slot(t, 8), 44);
  EXPECT_EQ(columnOffset(*findCatalogRelation("SYS_DATABASES"), 5), 28);
}

TEST_F(Records, NewDatabaseRecordHoldsTheEmptyUniverse) {
  CdatabasesInfo db;
  const TarvRectangle b = db.get_universe().getBox();
  // The empty box is inverted: its low corners hold the largest integer and its high corners the
  // smallest, so any real coordinate replaces them when the box grows.
  EXPECT_EQ(b.xlo(), INT32_MAX);
  EXPECT_EQ(b.ylo(), INT32_MAX);
  EXPECT_EQ(b.xhi(), INT32_MIN);
  EXPECT_EQ(b.yhi(), INT32_MIN);
  // Widening the empty box by another gives that other box.
  TarvRectangle grown = b;
  grown += TarvRectangle(1, 2, 3, 4);
  // Growing takes the smaller low corner and the larger high one: of INT32_MAX and 1 it keeps 1,
  // of INT32_MIN and 4 it keeps 4. An empty box of zeros would wrongly have pulled the low corner
  // to 0.
  EXPECT_EQ(grown.xlo(), 1);
  EXPECT_EQ(grown.yhi(), 4);
}

TEST_F(Records, UserNamesFoldToAsciiUpperCaseOnly) {
  EXPECT_EQ(foldUserName("alice_2"), "ALICE_2");
  EXPECT_EQ(foldUserName("MiXeD"), "MIXED");
  EXPECT_EQ(foldUserName("\xc3\xa9t\xc3\xa9"), "\xc3\xa9T\xc3\xa9");  // bytes outside ASCII kept
  EXPECT_EQ(foldUserName(nullptr), "");
}

// Gives each test its own temporary directory as data root, so that the configuration library
// writes its files there and tests do not see each other's.
class ClusterFilesRoundTrip : public Records {
 protected:
  void SetUp() override {
    Records::SetUp();
    char tmpl[] = "/tmp/catalog_cluster_XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl must be a writable array, and dir is
    // copied from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The configuration library writes beneath the data root.
    ASSERT_EQ(DataFiles::setRoot(dir.c_str()), 0);
  }
  void TearDown() override {
    DataFiles::setRoot(nullptr);
    // rmdir removes only an empty directory, so both files go first. If a test stopped before
    // writing them, these calls merely fail and their results are ignored.
    std::remove((dir + "/.nodes").c_str());
    std::remove((dir + "/.devices").c_str());
    rmdir(dir.c_str());
    Records::TearDown();
  }
  std::string dir;
};

TEST_F(ClusterFilesRoundTrip, FilesTheConfigurationWritesAreReadAsRows) {
  config_info_t c;
  build_config(c,
               {{"alpha", "/l0", {{1, "/d0", true}, {2, "/d1"}}}, {"beta", "/l1", {{3, "/d2"}}}});
  const std::string nodes = dir + "/.nodes", devices = dir + "/.devices";
  // The writer gets names relative to the data root, while the reader below gets full paths; both
  // lead to the same files.
  ASSERT_EQ(c.mem2tvf(".nodes", ".devices"), 0) << internalText();
  std::vector<ClusterNode> n;
  std::vector<ClusterDevice> d;
  ASSERT_EQ(readClusterDescription(nodes.c_str(), devices.c_str(), -1, n, d), 0) << internalText();
  // These sizes are asserted because the checks below index both vectors.
  ASSERT_EQ(n.size(), 2u);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(n[1].name, "beta");
  EXPECT_EQ(n[0].devCount, 2);
  EXPECT_TRUE(d[0].isCatalog);
  EXPECT_FALSE(d[1].isCatalog);
  // Devices of all nodes form one list in file order: entries 0 and 1 belong to alpha and entry 2
  // to beta, whose node number is 1. Offsets count from 0, so alpha's second device has offset 1.
  EXPECT_EQ(d[2].nodeId, 1);
  EXPECT_EQ(d[1].offset, 1);

  // The same files molded as records of the two relations.
  std::ifstream nf(nodes), df(devices);
  std::stringstream ns, ds;
  ns << nf.rdbuf();
  ds << df.rdbuf();
  CnodesInfo node;
  // The description files have the same text form as load images, so the same row reader molds
  // them. The double slash is the separator followed by the log directory's own leading slash.
  EXPECT_EQ(rowsOf<CnodesInfo>(node, ns.str(),
                               [](const CnodesInfo& r) {
                                 return std::string(r.get_name()) + "/" +
                                        std::to_string(r.get_nodeId()) + "/" + r.get_logdir();
                               }),
            (std::vector<std::string>{"alpha/0//l0", "beta/1//l1"}));
  CdevicesInfo dev;
  EXPECT_EQ(rowsOf<CdevicesInfo>(dev, ds.str(),
                                 [](const CdevicesInfo& r) {
                                   return std::to_string(r.get_vol()) + "/" +
                                          std::to_string(r.get_isCatalog());
                                 }),
            (std::vector<std::string>{"1/1", "2/0", "3/0"}));
  // dev still holds the last row, volume 3, which is not a catalog device.
  EXPECT_NE(written(dev).find("\tisCatalog: 0\n"), std::string::npos);
}

TEST_F(ClusterFilesRoundTrip, DuplicateNodeIdsAreRefused) {
  config_info_t c;
  build_config(c, {{"alpha", "/l0", {{1, "/d0", true}}}, {"beta", "/l1", {{2, "/d1"}}}});
  // Node and device are renumbered together, so the device still names an existing node and the
  // repeated identifier 0 is the only thing wrong.
  c.node_info[1].node_id = 0;
  c.dev_info[1][0].node_id = 0;
  const std::string nodes = dir + "/.nodes", devices = dir + "/.devices";
  // Writing succeeds even with the repeated identifier; it is the reader that refuses the files,
  // and its error text must name the node file.
  ASSERT_EQ(c.mem2tvf(".nodes", ".devices"), 0) << internalText();
  std::vector<ClusterNode> n;
  std::vector<ClusterDevice> d;
  EXPECT_EQ(readClusterDescription(nodes.c_str(), devices.c_str(), -1, n, d),
            tarvINPUT_FILE_CORRUPT);
  EXPECT_NE(internalText().find(".nodes"), std::string::npos) << internalText();
}

}  // namespace
