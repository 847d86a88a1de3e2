// The facade's metadata replies on a scratch system catalog: the database
// names ("GLOBAL" among them, in the reverse of the stored order), the
// relations of the open database with their attributes, one relation's
// attributes, the lists replacing what the reply held, failures leaving an
// empty list (never a partial one) and aborting the transaction where the
// reply has no error of its own, and a reply that travels as its message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error_table.h"
#include "qv_reply.h"
#include "rows_fixture.h"

namespace catalog_testing {
namespace {

struct Node {
  std::string rel;  // "(null)" for no relation name
  std::string attr;
  int type;
  bool operator==(const Node&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Node& n) {
  return o << n.rel << "." << n.attr << ":" << n.type;
}

// The list of a reply in list order; fails when a node has parameters or
// the count disagrees with the list.
std::vector<Node> nodesOf(const metaDataReply& r) {
  std::vector<Node> out;
  for (const metaDataElem* e = r.entries; e != nullptr; e = e->next) {
    EXPECT_FALSE(e->type.isParameterized()) << e->attrName;
    out.push_back({e->relName != nullptr ? e->relName : "(null)",
                   e->attrName != nullptr ? e->attrName : "(null)", e->type._attrType});
  }
  EXPECT_EQ(r.numEntries, out.size());
  return out;
}
std::vector<std::string> namesOf(const dbNameReply& r) {
  std::vector<std::string> out;
  for (const dbNameElem* e = r.names; e != nullptr; e = e->next) out.emplace_back(e->name);
  return out;
}

// A reply as a handler would pass it in, holding a stale name and entry.
struct MetaReply {
  MetaReply() {
    r->dbName = QV_CopyText("STALE");
    auto* e = new metaDataElem;
    e->relName = QV_CopyText("OLD");
    e->attrName = QV_CopyText("X");
    e->type.init(AdtInfo::_Int4Adt, nullptr);
    r->entries = e;
    r->numEntries = 1;
  }
  ~MetaReply() { QV_MetaDataRepl_t::Free(r); }
  metaDataReply* r = new metaDataReply;
};
struct NamesReply {
  NamesReply() {
    QV_DbNamesRepl_t::Append(r, "STALE");
    r->numDbs = 7;
  }
  ~NamesReply() { QV_DbNamesRepl_t::Free(r); }
  dbNameReply* r = new dbNameReply;
};

class MetadataReply : public CatalogRowsTest {
 protected:
  static void addDatabaseRow(NewCatalog& c, const char* db) {
    CdatabasesInfo d;
    d.set_dbName(db);
    d.set_owner("_SYSTEM");
    d.InitNullFields();
    ASSERT_EQ(A::ops(c).insert(d, GlobalCatName), 0) << internalText();
  }
  // R (1001 of tuple type 1101: A INT, B REAL, D DECIMAL) and S (1002 of
  // type 1102: C STRING), in that order; their attribute rows stored
  // interleaved.
  static void relationsRS(NewCatalog& c) {
    addRelation(c, "R", 1001, 1101);
    addRelation(c, "S", 1002, 1102);
    addAttribute(c, "A", 1101, AdtInfo::_Int4Adt, 0, true);
    addAttribute(c, "C", 1102, AdtInfo::_StringAdt, 0, true);
    addAttribute(c, "B", 1101, AdtInfo::_RealAdt, 1, false);
    addAttribute(c, "D", 1101, AdtInfo::_DecAdt, 2, false);
  }
  static int lastError() {
    BaseErrorManager* em = BaseErrorManager::MyErrorManager();
    return em == nullptr ? 0 : em->GetInternalErrorCode();
  }
  static bool inTransaction() {
    smthread_t* me = smthread_t::me();
    return me != nullptr && me->xct() != nullptr;
  }
};

TEST_F(MetadataReply, DatabaseNamesInReverseStoredOrder) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    addDatabaseRow(c, "DB1");
    NamesReply reply;
    ASSERT_EQ(f.getAllDbNames(*reply.r), 0) << internalText();
    EXPECT_EQ(reply.r->numDbs, 2u);
    EXPECT_EQ(namesOf(*reply.r), (std::vector<std::string>{"DB1", "GLOBAL"}));

    // No open test: a facade without a database reads the same rows.
    SessionCatalog unopened(session.get());
    NamesReply again;
    ASSERT_EQ(unopened.getAllDbNames(*again.r), 0) << internalText();
    EXPECT_EQ(namesOf(*again.r), (std::vector<std::string>{"DB1", "GLOBAL"}));
  });
}

TEST_F(MetadataReply, FailedDatabaseReadLeavesAnEmptyListAndTheCount) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    ASSERT_EQ(A::ops(c).removeAssociation("GLOBAL.SYS_DATABASES"), 0) << internalText();
    NamesReply reply;
    EXPECT_NE(f.getAllDbNames(*reply.r), 0);
    EXPECT_NE(lastError(), 0);
    EXPECT_EQ(reply.r->names, nullptr);
    EXPECT_EQ(reply.r->numDbs, 7u);
    resetErrors();
  });
}

TEST_F(MetadataReply, RelationsWithTheirAttributes) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    // The system catalog alone: the name, no node.
    MetaReply empty;
    ASSERT_EQ(f.getMetaData(*empty.r), 0) << internalText();
    EXPECT_STREQ(empty.r->dbName, "GLOBAL");
    EXPECT_EQ(nodesOf(*empty.r), std::vector<Node>{});

    relationsRS(c);
    cacheOnlyRelation(c, "__QTMPF_1_0", -1);
    MetaReply reply;
    ASSERT_EQ(f.getMetaData(*reply.r), 0) << internalText();
    EXPECT_STREQ(reply.r->dbName, "GLOBAL");
    EXPECT_EQ(nodesOf(*reply.r), (std::vector<Node>{{"S", "C", AdtInfo::_StringAdt},
                                                    {"R", "D", AdtInfo::_DecAdt},
                                                    {"R", "B", AdtInfo::_RealAdt},
                                                    {"R", "A", AdtInfo::_Int4Adt}}));
  });
}

// The attribute rows cannot be read: the reply holds neither its stale
// entry nor any node of the relations, its count is 0, and the read's code
// is returned.
TEST_F(MetadataReply, FailedAttributeReadLeavesAnEmptyList) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationsRS(c);
    ASSERT_EQ(A::ops(c).removeAssociation("GLOBAL.SYS_ATTRIBUTES"), 0) << internalText();
    MetaReply reply;
    const int rc = f.getMetaData(*reply.r);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(lastError(), rc) << internalText();
    EXPECT_STREQ(reply.r->dbName, "GLOBAL");
    EXPECT_EQ(reply.r->entries, nullptr);
    EXPECT_EQ(reply.r->numEntries, 0u);
    EXPECT_TRUE(inTransaction());
    resetErrors();
  });
}

TEST_F(MetadataReply, AttributesOfOneRelation) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationsRS(c);
    MetaReply reply;
    delete[] reply.r->dbName;
    reply.r->dbName = QV_CopyText("R");
    ASSERT_EQ(f.getAttrData(*reply.r), 0) << internalText();
    EXPECT_STREQ(reply.r->dbName, "R");
    EXPECT_EQ(nodesOf(*reply.r), (std::vector<Node>{{"(null)", "D", AdtInfo::_DecAdt},
                                                    {"(null)", "B", AdtInfo::_RealAdt},
                                                    {"(null)", "A", AdtInfo::_Int4Adt}}));
  });
}

// An unknown relation: 0 and an empty list, the lookup's error recorded and
// the transaction aborted with what it wrote.
TEST_F(MetadataReply, FailedReadOfOneRelationAbortsTheTransaction) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    addRelation(c, "WRITTEN", 1001, 1001);
    MetaReply reply;
    delete[] reply.r->dbName;
    reply.r->dbName = QV_CopyText("NOSUCH");
    resetErrors();
    ASSERT_EQ(f.getAttrData(*reply.r), 0);
    EXPECT_EQ(nodesOf(*reply.r), std::vector<Node>{});
    EXPECT_EQ(lastError(), tarvEXT_NOT_FOUND);
    EXPECT_NE(internalText().find("Aborting Transaction"), std::string::npos) << internalText();
    EXPECT_FALSE(inTransaction());
    resetErrors();
    // The fixture ends in a transaction of its own.
    SM_EXPECT_OK(os_m::begin_xct());
    f.FlushCache(true);
    CatalogArray<CrelationsInfo> rows;
    ASSERT_EQ(c.getExtentInfo("WRITTEN", rows), 0) << internalText();
    EXPECT_EQ(rows.GetNumberElements(), 0);
  });
}

TEST_F(MetadataReply, WithoutAnOpenDatabase) {
  bootstrap();
  inXct([&] {
    FakePredCatalog plan;
    knowCatalogRelations(plan, *session);
    SessionCatalog f(session.get());
    const std::vector<Node> stale{{"OLD", "X", AdtInfo::_Int4Adt}};
    // getMetaData leaves the reply as it was.
    MetaReply meta;
    EXPECT_EQ(f.getMetaData(*meta.r), tarvDB_NOT_OPEN);
    EXPECT_STREQ(meta.r->dbName, "STALE");
    EXPECT_EQ(nodesOf(*meta.r), stale);
    // getAttrData empties the list first.
    MetaReply attrs;
    EXPECT_EQ(f.getAttrData(*attrs.r), tarvDB_NOT_OPEN);
    EXPECT_STREQ(attrs.r->dbName, "STALE");
    EXPECT_EQ(nodesOf(*attrs.r), std::vector<Node>{});
    EXPECT_TRUE(inTransaction());
    resetErrors();
  });
}

// The reply the facade fills keeps the message's layout: it travels as
// the metadata reply and comes back node for node.
TEST_F(MetadataReply, FilledReplyTravelsAsItsMessage) {
  withFacade([&](SessionCatalog& f, NewCatalog& c) {
    relationsRS(c);
    auto* filled = new metaDataReply;
    ASSERT_EQ(f.getMetaData(*filled), 0) << internalText();
    const std::vector<Node> want = nodesOf(*filled);
    QV_MetaDataRepl_t out(filled);
    ASSERT_EQ(out.Linearize(), 1);
    char* body = new char[out.dataLen];
    std::memcpy(body, out.data, out.dataLen);
    QV_MetaDataRepl_t in(body, out.dataLen);
    ASSERT_EQ(in.DeLinearize(QV_BIG_ENDIAN), 1);
    metaDataReply* got = in.GetMetaList();
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->dbName, "GLOBAL");
    EXPECT_EQ(nodesOf(*got), want);
    QV_MetaDataRepl_t::Free(got);
  });
}

}  // namespace
}  // namespace catalog_testing
