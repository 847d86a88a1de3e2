// For the plan nodes' tests: a client session whose catalog is a facade
// open on a scratch database holding R (A and B, 4-byte integers, hash
// partitioned on B over disk 1 of node 1) and a data device for relations
// made without one, with a plan's text scheduled on a scheduler of the
// test's own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_plan.h"
#include "client_desc.h"
#include "facade/session_catalog.h"
#include "relation_fixture.h"
#include "schedule/new_scheduler.h"

namespace operators_testing {

using catalog_testing::internalText;

class PlanSession : public catalog_testing::RelationDefinitionTest {
 protected:
  // body on a client session whose catalog is a facade open on the
  // fixture's database, in a transaction aborted at the end. R holds A
  // and B, 4-byte integers, hash partitioned on B over disk 1 of node 1.
  void onSession(const std::function<void(SessionCatalog&)>& body) {
    onFacade([&](SessionCatalog& f, NewCatalog&) {
      relation(f, "R", {{"A", AdtInfo::_Int4Adt}, {"B", AdtInfo::_Int4Adt}});
      PartRec rec = PartRec::null;
      ASSERT_TRUE(rec.init(tarv_op_t::HASH, "B"));
      rec.numParts = 1;
      rec.partMap[1].set(1);
      rec.vdId = kDevice;
      // The virtual device of R: disk 1 of node 1.
      device(f, "R_DEV", kDevice, {0, static_cast<int>(vol_map_t::bit(1))});
      // The data device, where relations made without one go: disk 1 of
      // both nodes.
      device(f, "SYS_DATA_DEV", NewCatalog::DAT_VDID,
             {static_cast<int>(vol_map_t::bit(1)), static_cast<int>(vol_map_t::bit(1))});
      ASSERT_EQ(f.setPartitionInfo("R", rec), 0) << internalText();
      ClientDesc* client = dynamic_cast<ClientDesc*>(bpthread_t::me()->cd);
      ASSERT_NE(client, nullptr);
      client->catObj = &f;
      body(f);
      client->catObj = nullptr;
    });
  }
  static void device(SessionCatalog& f, const char* name, int id, std::vector<int> location) {
    CvdevicesInfo v;
    v.set_name(name);
    v.set_vdId(id);
    v.set_subCount(0);
    v.set_strategy("HORIZONTAL");
    v.set_parts(BaseCatalogInfo::InitInt4OneDArray(0, nullptr));
    v.set_location(BaseCatalogInfo::InitInt4OneDArray(2, location.data()));
    ASSERT_EQ(A::ops(*f.GetNewCatalog()).insert(v, GlobalCatName), 0) << internalText();
  }
  static void relation(SessionCatalog& f, const char* name,
                       const std::vector<std::pair<const char*, AdtInfo::_AttrType>>& attrs) {
    std::vector<AttrDesc> d;
    for (const auto& [n, t] : attrs)
      d.push_back(catalog_testing::attrDesc(n, t, t == AdtInfo::_RealAdt ? 8 : 4, false));
    ASSERT_EQ(f.createExtent(name, static_cast<int>(d.size()), d.data(), false), 0)
        << internalText();
  }
  static constexpr int kDevice = 10100;
  static constexpr const char* kTmp = "__QTMPF_7";

  static std::vector<std::string> names(Alist_t<char_array_t>& l) {
    std::vector<std::string> out;
    for (bool done = l.StartTraversal(); !done; done = l.Advance()) out.emplace_back(*l.Element());
    return out;
  }
  // A FILESCAN of R into out with the flag text given, projecting A and B
  // under the predicate given.
  static std::string filescan(const std::string& out, const std::string& flag = "TEMPORARY NO",
                              const std::string& pred = "EMPTY INT 0") {
    return "filescan " + out + " " + flag +
           " R\n2\nX $NULL attribute A relation $1\nY $NULL attribute B relation $1\n" + pred +
           "\nOPTIONAL PARTITIONING HASH B\nOPTIONAL ESTIMATES 1 2 3 4 5 6 7 8 9 1.5 2.5\n";
  }
  int schedule(NewScheduler& s, const std::string& text) {
    AsciiPlan reader(&s);
    std::istringstream in(text);
    return reader.scheduleAsciiPlan(in);
  }
};

}  // namespace operators_testing
