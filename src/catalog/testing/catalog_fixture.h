// The fixture of the catalog storage tests: a whole storage manager with a
// scratch catalog volume, the scalar and spatial types with the stand-in
// Int4 array, and a server thread that runs a test's body inside one
// transaction (aborted at its end unless the test commits). Errors go to
// that thread's own error manager.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adt_info.h"
#include "array_types.h"
#include "bpthread.h"
#include "error_manager.h"
#include "fake_catalog_session.h"
#include "file_in_stream.h"
#include "fn_bpthread.h"
#include "interface/sm.h"
#include "pred_catalog_fake.h"
#include "records/base_catalog_info.h"
#include "records/catalog_tables.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "storage/catalog_ops.h"
#include "testing/sm_test_env.h"
#include "tuple.h"

namespace catalog_testing {

// Makes plan know every catalog relation with its attributes, as predicate
// texts over the catalog's rows need.
inline void knowCatalogRelations(FakePredCatalog& plan, FakeCatalogSession& session) {
  for (const CatalogRelation& r : catalogRelations()) {
    std::vector<AttrRec> attrs;
    ASSERT_EQ(session.attributes(r.name, attrs), 0);
    auto& rel = plan.add(r.name, attrs);
    rel.rec.fixedObjLen = catalogFixedLength(r);
  }
}

// The internal error text of the running thread.
inline std::string internalText() {
  BaseErrorManager* em = BaseErrorManager::MyErrorManager();
  return em == nullptr ? std::string() : em->GetInternalErrorString();
}
inline void resetErrors() {
  if (BaseErrorManager* em = BaseErrorManager::MyErrorManager()) em->HandleError();
}

// Installs the types the catalog's columns use.
inline void useCatalogTypes() {
  useStandardTypes();
  useSpatialTypes();
  useArrayTypes();
  initTypeSystem();
}

// The tuples of a stored file, each as its bytes.
inline std::vector<std::vector<unsigned char>> fileRows(const stid_t& fid) {
  std::vector<std::vector<unsigned char>> rows;
  FileInputStream in;
  EXPECT_EQ(in.open(fid), 0);
  for (;;) {
    Tuple t;
    bool eof = false;
    EXPECT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    rows.emplace_back(t.body(), t.body() + t.length());
  }
  in.close();
  return rows;
}

// Whether the store exists (its property can be read).
inline bool storeExists(const stid_t& s) {
  smlevel_3::sm_store_property_t p;
  return !os_m::get_store_property(s, p).is_error();
}

class CatalogTest : public testing::Test {
 protected:
  void SetUp() override {
    useCatalogTypes();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    makeCatalogVolume();
    VOLIDCAT = vid;
    // After the types: the fake reads the built-in index rows.
    session = std::make_unique<FakeCatalogSession>();
    ops = CatalogOps(session.get());
  }
  void TearDown() override {
    BaseErrorManager::SetLookup(nullptr);
    CatalogOps::GetRootIndex() = stid_t::null;
  }

  // Runs body on a server thread in a transaction, with the root index
  // created first; aborted at the end unless commit. comm, when given, is
  // the thread's communication object.
  void inXct(const std::function<void()>& body, bool commit = false, PComm* comm = nullptr) {
    run_in_bpthread(
        [&](bpthread_t&) {
          SM_EXPECT_OK(os_m::begin_xct());
          if (CatalogOps::GetRootIndex() == stid_t::null) CatalogOps::init(true);
          body();
          if (commit)
            SM_EXPECT_OK(os_m::commit_xct());
          else
            SM_EXPECT_OK(os_m::abort_xct());
          if (!commit) CatalogOps::GetRootIndex() = stid_t::null;
        },
        0, comm);
  }

  // A whole catalog takes a store per relation and index: a volume larger
  // than the storage tests' own.
  static constexpr int64_t kCatalogKB = 131072;
  void makeCatalogVolume() {
    env.run([&] {
      const std::string dev = env.path("catalog.dev");
      SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kCatalogKB, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000001, 1);
      SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lvid, kCatalogKB));
      vid = io_m::get_vid(lvid);
      EXPECT_NE(vid, vid_t::null);
    });
  }

  sm_testing::sm_env env;
  vid_t vid;
  std::unique_ptr<FakeCatalogSession> session;
  CatalogOps ops;
};

}  // namespace catalog_testing
