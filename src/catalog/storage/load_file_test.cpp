// Loading rows in the load-file layout into catalog files, the output
// stream on a catalog file and the attribute records of a relation.
#include "storage/load_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "comm_test_util.h"
#include "fake_catalog_session.h"
#include "file_out_stream.h"
#include "net_stream.h"
#include "out_stream.h"
#include "records/indices_info.h"
#include "sthread_test_util.h"

// The private members of CatalogOps the tests reach.
class CatalogOpsTestAccess {
 public:
  static int setOutStream(CatalogOps& ops, OutputStream*& out, tarv_op_t::file_type_t type,
                          const char* name, int consumers, const Endpoint* endpoint = nullptr) {
    return ops.setOutStream(out, type, name, consumers, endpoint);
  }
  static int fillAttrInfo(CatalogOps& ops, std::vector<AttrRec>& attrs, std::vector<stid_t>& stores,
                          BaseCatalogInfo& rec, const char* db) {
    return ops.fillAttrInfo(attrs, stores, rec, db);
  }
};

namespace {

using catalog_testing::fileRows;
using catalog_testing::internalText;
using catalog_testing::resetErrors;

// Two rows of SYS_INDICES in the load-file layout.
const char* const kTwoRows =
    "\"A_NAME\"\n1\n994\n<\n1;\n<0>\n>\n0\nfalse\ntrue\n1\n\"\"\n\"\"\n0\n<\n0 0\n0 0\n>\n\n"
    "\"B_RELID\"\n2\n994\n<\n1;\n<2>\n>\n0\nfalse\nfalse\n1\n\"lo\"\n\"hi\"\n3\n<\n1 1\n2 2\n>\n\n";

class LoadFiles : public catalog_testing::CatalogTest {
 protected:
  std::string file(const std::string& name, const std::string& text) {
    const std::string p = env.path(name);
    std::ofstream(p) << text;
    return p;
  }
  // The rows of DB.SYS_INDICES; none when the name is not entered.
  std::vector<std::string> names(const char* relFile) {
    stid_t f;
    std::vector<std::string> out;
    if (ops.fnameToFid(relFile, f) != 0) return out;
    CindicesInfo rec;
    for (auto& bytes : fileRows(f)) {
      Tuple t;
      t.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
      EXPECT_EQ(rec.load(t), 0);
      out.push_back(rec.get_name());
    }
    return out;
  }
};

TEST_F(LoadFiles, LoadCreatesTheFileUnderItsNameAndStoresEveryRow) {
  const std::string data = file("two", kTwoRows);
  inXct([&] {
    CindicesInfo rec;
    const char* files[] = {data.c_str()};
    ASSERT_EQ(ops.loadFile("DB", rec, 1, files), 0) << internalText();
    EXPECT_EQ(names("DB.SYS_INDICES"), (std::vector<std::string>{"A_NAME", "B_RELID"}));
    stid_t f;
    ASSERT_EQ(ops.fnameToFid("DB.SYS_INDICES", f), 0);
    smlevel_3::sm_store_property_t p;
    SM_EXPECT_OK(os_m::get_store_property(f, p));
    EXPECT_EQ(p, smlevel_3::t_regular);
    // A second load appends.
    ASSERT_EQ(ops.loadFile("DB", rec, 1, files), 0) << internalText();
    EXPECT_EQ(names("DB.SYS_INDICES").size(), 4u);
  });
}

TEST_F(LoadFiles, EmptyOrMissingFilesStoreNothing) {
  const std::string good = file("good", kTwoRows);
  const std::string blank = file("blank", "\n\n   \n\t\n");
  const std::string none = env.path("does-not-exist");
  struct Case {
    const char* what;
    std::vector<std::string> files;
    int rc;
    std::string text;
  } cases[] = {
      {"blank lines",
       {blank},
       tarvCANT_OPEN_INPUT_FILE,
       "WARNING:  File " + blank + " is either missing or empty."},
      {"second empty",
       {good, blank},
       tarvCANT_OPEN_INPUT_FILE,
       "WARNING:  File " + blank + " is either missing or empty."},
      {"second missing", {good, none}, tarvCANT_OPEN_INPUT_FILE, none},
  };
  for (const Case& c : cases) {
    inXct([&] {
      CindicesInfo rec;
      std::vector<const char*> files;
      for (const auto& f : c.files) files.push_back(f.c_str());
      EXPECT_EQ(ops.loadFile("DB", rec, static_cast<int>(files.size()), files.data()), c.rc)
          << c.what;
      EXPECT_NE(internalText().find(c.text), std::string::npos) << c.what << ": " << internalText();
      EXPECT_TRUE(names("DB.SYS_INDICES").empty()) << c.what;
    });
  }
}

TEST_F(LoadFiles, MalformedRowStopsTheLoad) {
  std::string bad = kTwoRows;
  bad.replace(bad.find("\n2\n994"), 6, "\nxx\n994");
  const std::string data = file("bad", bad);
  inXct([&] {
    CindicesInfo rec;
    const char* files[] = {data.c_str()};
    EXPECT_NE(ops.loadFile("DB", rec, 1, files), 0);
    EXPECT_NE(internalText().find("called"), std::string::npos) << internalText();
    // The row before the bad one stays in the transaction.
    EXPECT_EQ(names("DB.SYS_INDICES"), std::vector<std::string>{"A_NAME"});
  });
}

TEST_F(LoadFiles, OutputStreamOnACatalogFile) {
  inXct([&] {
    OutputStream* out = nullptr;
    // Two network consumers: nothing made, out left as it was.
    EXPECT_EQ(CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::NET_FILE, nullptr, 2), 0);
    EXPECT_EQ(out, nullptr);
    FileOutputStream kept;
    out = &kept;
    EXPECT_EQ(CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::DONT_CARE, nullptr, 3), 0);
    EXPECT_EQ(out, &kept);
    out = nullptr;
    // A disk file not yet named is created.
    ASSERT_EQ(CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::DISK_FILE, "DB.NEW", 1), 0)
        << internalText();
    ASSERT_NE(out, nullptr);
    delete out;
    stid_t f;
    EXPECT_EQ(ops.fnameToFid("DB.NEW", f), 0);
    // The same name again opens the same file.
    out = nullptr;
    ASSERT_EQ(CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::DISK_FILE, "DB.NEW", 1), 0);
    delete out;
    stid_t again;
    EXPECT_EQ(ops.fnameToFid("DB.NEW", again), 0);
    EXPECT_EQ(again, f);
    out = nullptr;
    EXPECT_NE(CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::DISK_FILE, nullptr, 1), 0);
    EXPECT_EQ(out, nullptr);
  });
}

// Rows in the load-file layout go through the network form to a consumer
// reading in another thread, byte for byte as a disk load stores them;
// enough rows that the sender must wait for credit more than once.
class NetLoad : public LoadFiles {
 protected:
  void SetUp() override {
    LoadFiles::SetUp();
    ASSERT_FALSE(comm_test::start_comm(cs).is_error());
    W_COERCE(cs->make_endpoint(consumer));
  }
  void TearDown() override {
    W_COERCE(consumer.release());
    W_COERCE(cs->shutdown());
    LoadFiles::TearDown();
  }
  CommSystem* cs = nullptr;
  Endpoint consumer;
};

TEST_F(NetLoad, CatalogRowsReachTheConsumerAsStored) {
  std::string many;
  for (int i = 0; i < 150; ++i) many += kTwoRows;
  const std::string data = file("many", many);
  const char* files[] = {data.c_str()};
  std::vector<std::vector<unsigned char>> stored;
  inXct([&] {
    CindicesInfo rec;
    ASSERT_EQ(ops.loadFile("DB", rec, 1, files), 0) << internalText();
    stid_t f;
    ASSERT_EQ(ops.fnameToFid("DB.SYS_INDICES", f), 0);
    stored = fileRows(f);
  });
  ASSERT_EQ(stored.size(), 300u);

  std::vector<std::vector<unsigned char>> got;
  int readRc = -1;
  fn_thread_t reader([&] {
    NetInputStream in(consumer, 1, 1);
    ASSERT_EQ(in.openResult(), 0);
    for (;;) {
      Tuple t;
      bool eof = false;
      readRc = in.getNextTuple(t, eof);
      if (readRc != 0 || eof) break;
      got.emplace_back(t.body(), t.body() + t.length());
    }
    EXPECT_EQ(in.close(), 0);
  });
  W_COERCE(reader.fork());
  const uint32_t pagesBefore = NetOutputStream::snet_write_cnt;
  ops.useCommSystem(cs);
  inXct([&] {
    OutputStream* raw = nullptr;
    ASSERT_EQ(
        CatalogOpsTestAccess::setOutStream(ops, raw, tarv_op_t::NET_FILE, nullptr, 1, &consumer), 0)
        << internalText();
    std::unique_ptr<OutputStream> out(raw);
    ASSERT_NE(dynamic_cast<NetOutputStream*>(out.get()), nullptr);
    EXPECT_EQ(static_cast<NetOutputStream*>(out.get())->id(), 0u);
    CindicesInfo rec;
    bulk::LoadFile loader(bulk::LoadFile::Files::localPaths);
    EXPECT_EQ(loader.execute(*out, static_cast<unsigned>(rec.numattr()), rec.schema(),
                             rec.fixedLen(), 1, files),
              0)
        << internalText();
    EXPECT_EQ(out->close(), 0);
  });
  W_COERCE(reader.wait());
  EXPECT_EQ(readRc, 0);
  EXPECT_EQ(got, stored);
  // The opening page, the data pages (more than the two of one credit
  // grant) and the last page.
  EXPECT_GT(NetOutputStream::snet_write_cnt, pagesBefore + 4);
}

TEST_F(NetLoad, NetworkStreamsThatCannotOpenAreRefused) {
  const Endpoint empty;
  struct Case {
    const char* what;
    bool withComm;
    const Endpoint* endpoint;
    int rc;
  } cases[] = {
      {"no endpoint", true, nullptr, tarvOUTSTREAM_NOT_OPEN},
      {"an empty endpoint", true, &empty, tarvOUTSTREAM_NOT_OPEN},
      {"no communication system", false, &consumer, tarvFAILURE},
  };
  for (const Case& c : cases) {
    ops.useCommSystem(c.withComm ? cs : nullptr);
    inXct([&] {
      FileOutputStream stale;
      OutputStream* out = &stale;
      EXPECT_EQ(
          CatalogOpsTestAccess::setOutStream(ops, out, tarv_op_t::NET_FILE, nullptr, 1, c.endpoint),
          c.rc)
          << c.what << ": " << internalText();
      EXPECT_EQ(out, nullptr) << c.what;
      resetErrors();
    });
  }
  // Nothing reached the consumer.
  unsigned char m[1] = {0xEE};
  Buffer b(m, 1, false);
  EndpointBox box(16);
  W_COERCE(consumer.send(b, box));
  Buffer first(NetPage::kSize);
  EndpointBox got(16);
  W_COERCE(consumer.receive(first, got));
  W_COERCE(got.release());
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first.start()[0], 0xEE);
}

TEST_F(LoadFiles, AttributeRecordsWithTheStoresOfTheirIndexes) {
  inXct([&] {
    ASSERT_EQ(
        ops.createIndex("D.SYS_INDICES_NAME", false, AdtInfo::AttrType(AdtInfo::_StringAdt), true),
        0)
        << internalText();
    ASSERT_EQ(
        ops.createIndex("D.SYS_INDICES_RELID", false, AdtInfo::AttrType(AdtInfo::_Int4Adt), false),
        0);
    stid_t nameIdx, relIdx;
    ASSERT_EQ(ops.fnameToFid("D.SYS_INDICES_NAME", nameIdx), 0);
    ASSERT_EQ(ops.fnameToFid("D.SYS_INDICES_RELID", relIdx), 0);
    CindicesInfo rec;
    std::vector<AttrRec> attrs;
    std::vector<stid_t> stores;
    ASSERT_EQ(CatalogOpsTestAccess::fillAttrInfo(ops, attrs, stores, rec, "D"), 0)
        << internalText();
    ASSERT_EQ(attrs.size(), 12u);
    ASSERT_EQ(stores.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
      EXPECT_EQ(attrs[k].offset, rec.schema()[k].attr()->offset()) << k;
      const stid_t want = k == 0 ? nameIdx : k == 2 ? relIdx : stid_t::null;
      EXPECT_EQ(stores[k], want) << k;
    }
    EXPECT_STREQ(attrs[0].idx.name, "SYS_INDICES_NAME");
    // Without the index files of the database: 21 for the first one.
    EXPECT_EQ(CatalogOpsTestAccess::fillAttrInfo(ops, attrs, stores, rec, "OTHER"),
              tarvFILE_NOT_FOUND);
  });
}

}  // namespace
