// The facade's lookups on a real catalog through the server's backend: a
// session thread whose descriptor holds a facade open on a database of a
// scratch system catalog, on a cluster whose data disks the tests set.
// Relations, attributes, the object-id pseudo-attribute and misses; object
// counts on one, two and three data disks; the statistics of an indexed and
// an unindexed attribute; partitioning; catalog relations; and the
// attribute types the expression trees take from the facade; views, their
// stored texts and the temporary relations made like them.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "aptree.h"
#include "expr_catalog.h"
#include "sql/catalog/acat.h"
#include "records/int4_array.h"
#include "relation_fixture.h"

namespace {
namespace acat_catalog_tests {

using catalog_testing::attrDesc;
using catalog_testing::internalText;
using catalog_testing::resetErrors;
using T = AdtInfo::_AttrType;

class AcatOnCatalog : public catalog_testing::RelationDefinitionTest {
 protected:
  // body with the session's facade open on the fixture's database and
  // installed as the session's catalog, in a transaction aborted at the end.
  void onSessionCatalog(const std::function<void(SessionCatalog&)>& body) {
    onFacade([&](SessionCatalog& f, NewCatalog&) {
      BaseClientDesc* d = bpthread_t::me()->cd;
      d->catObj = &f;
      body(f);
      d->catObj = nullptr;
    });
  }
  // ORDERS (K INT, S STRING, D REAL, all not null) with 7 tuples.
  static void makeOrders(SessionCatalog& f) {
    const AttrDesc attrs[] = {attrDesc("K", T::_Int4Adt, 4, true),
                              attrDesc("S", T::_StringAdt, -1, true),
                              attrDesc("D", T::_RealAdt, 8, true)};
    ASSERT_EQ(f.createExtent("ORDERS", 3, attrs, false), 0) << internalText();
    ASSERT_EQ(f.updateExtStats("ORDERS", Statistics{7, 700}), 0) << internalText();
  }
  // The cluster's data disks: one on each of n nodes.
  void dataDisks(int n) {
    PCommTestAccess::setNodeCount(n);
    for (int node = 0; node < n; ++node) {
      comm.devMap[node].setN(2);
      comm.datDevMap[node].reset();
      comm.datDevMap[node].set(1);
    }
  }
};

TEST_F(AcatOnCatalog, RelationsAttributesTheObjectIdAttributeAndMisses) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    const ExtentRec orders = Acat_t::relid("ORDERS");
    EXPECT_STREQ(orders.name, "ORDERS");
    EXPECT_EQ(orders.attrCnt, 3);
    const AttrRec k = Acat_t::attrid(orders, "K");
    EXPECT_STREQ(k.name, "K");
    EXPECT_EQ(k.type.baseType(), T::_Int4Adt);
    EXPECT_TRUE(k.isNotNull);
    EXPECT_EQ(Acat_t::attrid(orders, "S").type.baseType(), T::_StringAdt);
    for (const char* rel : {"ORDERS", "NOWHERE"}) {
      ExtentRec r;
      ASSERT_TRUE(r.setName(rel));
      const AttrRec oid = Acat_t::attrid(r, "__oid");
      EXPECT_STREQ(oid.name, "__oid") << rel;
      EXPECT_EQ(oid.type.baseType(), T::_OidAdt) << rel;
      EXPECT_EQ(oid.offset, -2) << rel;
      EXPECT_EQ(oid.length, 20) << rel;
    }

    // Misses are empty records, and the statement's first error stays.
    resetErrors();
    saveError(tarvATTR_INVALID, "check", 3);
    const std::string before = internalText();
    EXPECT_TRUE(Acat_t::relid("NOWHERE").empty());
    EXPECT_STREQ(Acat_t::attrid(orders, "NOPE").name, "");
    EXPECT_STREQ(Acat_t::attrid(orders, "k").name, "") << "attribute names are exact";
    EXPECT_EQ(internalText(), before);
    resetErrors();
    EXPECT_TRUE(Acat_t::relid("NOWHERE").empty());
    EXPECT_EQ(internalText(), "") << "a miss leaves nothing behind";

    // Without a catalog nothing is found, and nothing is recorded.
    bpthread_t::me()->cd->catObj = nullptr;
    EXPECT_TRUE(Acat_t::relid("ORDERS").empty());
    EXPECT_EQ(internalText(), "");
  });
}

TEST_F(AcatOnCatalog, ObjectCountsPerDataDiskOfTheCluster) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    struct Case {
      int nodes;
      int expected;
    };
    for (const Case& k : {Case{1, 7}, Case{2, 4}, Case{3, 3}}) {
      SCOPED_TRACE(k.nodes);
      dataDisks(k.nodes);
      EXPECT_EQ(Acat_t::relid("ORDERS").objCnt, k.expected);
    }
    // Before the first load the count stays 0.
    const AttrDesc one[] = {attrDesc("A", T::_Int4Adt, 4, true)};
    ASSERT_EQ(f.createExtent("FRESH", 1, one, false), 0) << internalText();
    EXPECT_EQ(Acat_t::relid("FRESH").objCnt, 0);
  });
}

TEST_F(AcatOnCatalog, StatisticsOfAnIndexedAndAnUnindexedAttribute) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    int pos = -1;
    AdtInfo::AttrType type;
    ASSERT_EQ(f.createIndex("ORDERS", "K", "ORDERS_K", true, pos, type), 0) << internalText();
    ASSERT_EQ(f.createIndex("ORDERS", "D", "ORDERS_D", false, pos, type), 0) << internalText();
    MinMaxVal lo, hi;
    lo.Set(3);
    hi.Set(900);
    ASSERT_EQ(f.updateIndexStats("ORDERS", "K", lo, hi, 1000), 0) << internalText();
    lo.Set(0.25);
    hi.Set(2.75);
    ASSERT_EQ(f.updateIndexStats("ORDERS", "D", lo, hi, 3), 0) << internalText();

    const ExtentRec orders = Acat_t::relid("ORDERS");
    const AttrRec k = Acat_t::attrid(orders, "K");
    EXPECT_EQ(k.idx.type, IndexRec::BtreeIndex);
    EXPECT_TRUE(k.idx.clustered);
    // Two data servers in the fixture's cluster.
    EXPECT_EQ(Acat_t::uniq_keys(k), 500);
    EXPECT_DOUBLE_EQ(Acat_t::get_mmval(k.idx.minValue, k), 3.0);
    EXPECT_DOUBLE_EQ(Acat_t::get_mmval(k.idx.maxValue, k), 900.0);
    const AttrRec d = Acat_t::attrid(orders, "D");
    EXPECT_EQ(Acat_t::uniq_keys(d), 1);
    EXPECT_DOUBLE_EQ(Acat_t::get_mmval(d.idx.minValue, d), 0.25);
    EXPECT_DOUBLE_EQ(Acat_t::get_mmval(d.idx.maxValue, d), 2.75);
    const AttrRec s = Acat_t::attrid(orders, "S");
    EXPECT_EQ(s.idx.type, IndexRec::NoIndex);
    EXPECT_EQ(Acat_t::uniq_keys(s), -1);
    EXPECT_STREQ(Acat_t::clust_idx_attr(orders).name, "K");
    EXPECT_EQ(internalText(), "");
  });
}

TEST_F(AcatOnCatalog, PartitioningAndCatalogRelations) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    // Hashed on K over a virtual device of disk 1 of each node.
    constexpr int kDevice = 10100;
    const int location[] = {static_cast<int>(vol_map_t::bit(1)),
                            static_cast<int>(vol_map_t::bit(1))};
    CvdevicesInfo v;
    v.set_name("ORDERS_DEV");
    v.set_vdId(kDevice);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(newInt4Array(0, nullptr));
    v.set_location(newInt4Array(2, location));
    ASSERT_EQ(NewCatalogTestAccess::ops(*f.GetNewCatalog()).insert(v, GlobalCatName), 0)
        << internalText();
    PartRec hashed(tarv_op_t::HASH, "K");
    hashed.numParts = 2;
    hashed.vdId = kDevice;
    ASSERT_EQ(f.setPartitionInfo("ORDERS", hashed), 0) << internalText();

    const PartRec p = Acat_t::partition_info(Acat_t::relid("ORDERS"));
    EXPECT_EQ(p.partStrategy, tarv_op_t::HASH);
    EXPECT_STREQ(p.partAttrName, "K");
    EXPECT_EQ(p.numParts, 2);
    EXPECT_EQ(p.vdId, kDevice);
    EXPECT_TRUE(p.partMap[0].isSet(1));
    EXPECT_TRUE(p.partMap[1].isSet(1));
    EXPECT_FALSE(p.partMap[0].isSet(0));
    EXPECT_EQ(internalText(), "");

    ExtentRec nowhere;
    ASSERT_TRUE(nowhere.setName("NOWHERE"));
    const PartRec d = Acat_t::partition_info(nowhere);
    EXPECT_EQ(d.partStrategy, tarv_op_t::SELF);
    EXPECT_EQ(d.numParts, 0);
    EXPECT_EQ(d.vdId, 0);
    EXPECT_NE(internalText(), "") << "the catalog's error stays";

    bool system = false;
    EXPECT_EQ(Acat_t::is_catalog_relation("SYS_RELATIONS", system), 0) << internalText();
    EXPECT_TRUE(system);
    EXPECT_EQ(Acat_t::is_catalog_relation("ORDERS", system), 0);
    EXPECT_FALSE(system);
  });
}

// The trees of the optimizer and the plans take their attribute types from
// the facade, which every program holding it installs.
TEST_F(AcatOnCatalog, AttributeTypesOfTheExpressionTrees) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    AexprCatalog* types = Aexpr_catalog();
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->attr_type("ORDERS", "K").baseType(), T::_Int4Adt);
    EXPECT_EQ(types->attr_type("ORDERS", "D").baseType(), T::_RealAdt);
    EXPECT_EQ(types->attr_type("ORDERS", "__oid").baseType(), T::_OidAdt);
    EXPECT_EQ(types->attr_type("ORDERS", "NOPE").baseType(), T::_dummyAdt);
    EXPECT_EQ(types->attr_type("NOWHERE", "K").baseType(), T::_dummyAdt);
    EXPECT_EQ(internalText(), "");

    Aptree_t tree;
    std::istringstream text("= 0 0 BOOL 2 attribute D relation $1 attribute K relation $2");
    ASSERT_EQ(tree.read(text, "ORDERS", "ORDERS", "", ""), 0) << internalText();
    ASSERT_EQ(tree.nargs, 2);
    EXPECT_EQ(tree.args[0].func->return_type(tree.args[0]).baseType(), T::_RealAdt);
    EXPECT_EQ(tree.args[1].func->return_type(tree.args[1]).baseType(), T::_Int4Adt);
    tree.delete_tree();
  });
}

// Views and temporary relations through the server's backend: a view's
// stored text read back as it was given, the catalog's view answer, and a
// lookup that fails told from "not a view"; a temporary name. (A relation
// made like a view needs the cluster's data device: the view scripts of the
// server program make them.)
TEST_F(AcatOnCatalog, ViewsTheirTextsAndTemporaryRelationsLikeThem) {
  onSessionCatalog([&](SessionCatalog& f) {
    makeOrders(f);
    const AttrDesc attrs[] = {attrDesc("K", T::_Int4Adt, 4, false)};
    const std::string text = "select ORDERS.K\n from ORDERS ORDERS\n where (D) > (1.5e0)\n     ";
    ASSERT_EQ(Acat_t::create_view("OV", 1, attrs, text.c_str()), 0) << internalText();
    std::string source;
    ASSERT_EQ(Acat_t::view_source("OV", source), 0) << internalText();
    EXPECT_EQ(source, text);
    EXPECT_NE(Acat_t::relid("OV").isView, 0);

    bool view = false;
    EXPECT_EQ(Acat_t::is_view("OV", view), 0) << internalText();
    EXPECT_TRUE(view);
    view = true;
    EXPECT_EQ(Acat_t::is_view("ORDERS", view), 0) << internalText();
    EXPECT_FALSE(view);
    resetErrors();
    view = true;
    EXPECT_NE(Acat_t::is_view("NOWHERE", view), 0) << "a failed lookup is no answer";
    EXPECT_FALSE(view);
    resetErrors();

    char tmp[80] = {};
    ASSERT_EQ(Acat_t::temporary_name(tmp, sizeof tmp), 0) << internalText();
    EXPECT_TRUE(Acat_t::is_temporary_name(tmp)) << tmp;
    EXPECT_FALSE(Acat_t::is_temporary_name("ORDERS"));
  });
}

}  // namespace acat_catalog_tests
}  // namespace
