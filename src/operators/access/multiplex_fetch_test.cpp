// The delivery of a stored result to the client, batch by batch, read back
// with the client's own scan reader: the metadata reply of an empty and of
// a small relation, batches resumed from the list the client got, a sorted
// relation merged in key order in one batch and over several, a client
// that goes away, the client lookup by slot and generation, and the
// first-tuple fetch.
#include "access/multiplex_fetch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../tuples/testing/relation_fixture.h"
#include "closing_comm.h"
#include "fetch_batch.h"
#include "merge_stream.h"
#include "page_list.h"
#include "qv_manager.h"
#include "qv_scan.h"
#include "qv_test_util.h"
#include "tuple_processor.h"
#include "w_endian.h"

namespace {

using operators_testing::fetchOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;
using operators_testing::runFetch;

// Database "db" with R (a INT, b STRING) in `parts` partitions.
class ResultCatalog : public FakeRelations {
 public:
  ResultCatalog(FakeCatalog& types, int parts) : FakeRelations(types), parts(parts) {}
  const char* name() const override { return "db"; }
  int getPartitionInfo(const char* rel, PartRec& rec) override {
    ExtentRec e;
    if (int err = getExtentRec(rel, e)) return err;
    rec.init(tarv_op_t::RR, "");
    std::vector<int> disks;
    for (int d = 0; d < parts; ++d) disks.push_back(d);
    rec.partMap = operators_testing::placementOf({disks}).map;
    rec.numParts = parts;
    return 0;
  }
  int parts;
};

using ClosingClient = operators_testing::ClosingComm;

// What the client's scan reader makes of the bytes a batch sent.
struct Seen {
  bool complete = false;  // pages and then the metadata reply
  int pages = 0;
  uint32_t objects = 0;
  std::vector<std::string> descriptors;  // "name/length/type"
  std::vector<TV_Oid> resume;
  std::string relation;
  // Per tuple its objects.
  std::vector<std::vector<std::string>> tuples;
};

Seen readBatch(const std::string& sent, int perTuple) {
  Seen s;
  mem_comm in(sent);
  QV_Manager_t manager(QV_Side::kClient);
  std::unique_ptr<QV_Data_t> m(RecvScanReply(in, manager));
  if (m == nullptr || m->GetPktType() != QV_ScanReply_t::kPktType) return s;
  s.complete = in.at == sent.size();
  scanReply* r = static_cast<QV_ScanReply_t*>(m.get())->GetAllObjs();
  std::unique_ptr<scanReply, void (*)(scanReply*)> owned(r, &QV_ScanReply_t::Free);
  s.objects = r->numValues;
  for (attrDescElem* a = r->attrs; a != nullptr; a = a->next)
    s.descriptors.push_back(std::string(a->name) + "/" +
                            std::to_string(static_cast<int32_t>(a->length)) + "/" +
                            std::to_string(a->type._attrType));
  for (uint32_t at = 0; at + TV_Oid::kStoredLen <= r->oidBufLen; at += TV_Oid::kStoredLen) {
    TV_Oid o;
    o.fromBytes(r->oidBuf + at);
    s.resume.push_back(o);
  }
  s.relation = r->relName != nullptr ? r->relName : "";
  tp_page_lst pages;
  for (dataBlock* b = r->blocks; b != nullptr; b = b->next) {
    EXPECT_EQ(b->len, static_cast<uint32_t>(tp_page_t::kSize));
    EXPECT_EQ(pages.add_page(b->data), 0);
    ++s.pages;
  }
  pages.set_obj_count(static_cast<int>(s.objects));
  for (int n = 0; n < static_cast<int>(s.objects); ++n) {
    char* data = nullptr;
    int len = 0, large = 0;
    EXPECT_EQ(pages.get_obj(n, data, len, large), 1) << n;
    if (n % perTuple == 0) s.tuples.emplace_back();
    s.tuples.back().emplace_back(data, static_cast<size_t>(len));
  }
  return s;
}

class MultiplexFetch : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    rels.add("R", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_StringAdt}}, 1);
  }
  RecordBytes row(int32_t a, const std::string& b) {
    const std::vector<AttrRec>& attrs = rels.attrsOf("R");
    Int4Adt va(a);
    StringAdt vb(b.c_str());
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("R").fixedObjLen, true), 0);
    return RecordBytes(t.body(), t.body() + t.length());
  }
  static int32_t aOf(const std::vector<std::string>& objects) {
    return static_cast<int32_t>(w_be::load32(objects.at(1).data()));
  }

  // One batch of R over `disks` partitions delivered to client; keys, when
  // given, merge the partitions on those attributes ascending.
  operators_testing::FetchRun deliver(RelationWorld& w, int disks,
                                      const std::vector<TV_Oid>& resume, QV_Comm_t& client,
                                      const std::vector<AttrRec>& keys = {}) {
    auto fetch = fetchOf("R", disks, resume);
    const std::vector<AttrRec>& attrs = rels.attrsOf("R");
    return runFetch(w, *fetch, [&](const Endpoint& data, unsigned n) {
      MergeStream in;
      if (int e = in.open(data, n, n)) return e;
      std::unique_ptr<bool[]> up(new bool[keys.size() + 1]);
      for (size_t i = 0; i < keys.size(); ++i) up[i] = true;
      in.setSortingInfo(static_cast<unsigned>(keys.size()), keys.data(), up.get());
      // As the operator's message gives them for a sorted relation.
      std::vector<TV_Oid> starts;
      if (int e = fetch->startPositions(starts)) return e;
      if (!keys.empty()) in.setStartOids(starts.data(), static_cast<unsigned>(starts.size()));
      // A sorted relation's tuples pass through its projection: here the
      // identity onto R's own attributes.
      TupleProcessor identity;
      if (!keys.empty()) {
        ProjList proj;
        if (int e = proj.initialize("R")) return e;
        if (int e = identity.init(PredTreeNode(), proj, rels.rec("R"), nullExtRec)) return e;
      }
      MultiplexFetchRelation mux;
      const int e = mux.execute("R", in, client, 2, attrs.data(), static_cast<unsigned>(disks),
                                !keys.empty(), identity);
      (void)in.close();
      return e;
    });
  }

  FakeCatalog types;
  ResultCatalog rels{types, 1};
};

TEST_F(MultiplexFetch, AnEmptyRelationIsOneMetadataReplyOfNoObjectsAndTheNullResumeId) {
  RelationWorld w(2, 3);
  rels.parts = 2;
  w.session.catObj = &rels;
  for (int d : {0, 1}) w.makeFile(d, "db.R", {});
  mem_comm client;
  const auto r = deliver(w, 2, {}, client);
  ASSERT_EQ(r.consume, 0) << r.errorText;
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const Seen s = readBatch(client.sent, 4);
  ASSERT_TRUE(s.complete);
  EXPECT_EQ(s.pages, 0) << "no scan data reply";
  EXPECT_EQ(s.objects, 0u);
  ASSERT_EQ(s.resume.size(), 1u);
  EXPECT_TRUE(s.resume[0] == TV_Oid::null);
}

TEST_F(MultiplexFetch, TwoAttributesThreeRowsAreTwelveObjectsAndThreeDescriptors) {
  RelationWorld w(1, 2);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(1, "one"), row(2, "two"), row(3, "three")});
  mem_comm client;
  const auto r = deliver(w, 1, {}, client);
  ASSERT_EQ(r.consume, 0) << r.errorText;
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const Seen s = readBatch(client.sent, 4);
  ASSERT_TRUE(s.complete);
  EXPECT_EQ(client.writes, 1) << "the one page and the metadata reply leave together";
  EXPECT_EQ(s.objects, 12u);
  EXPECT_EQ(s.descriptors,
            (std::vector<std::string>{"a/4/" + std::to_string(AdtInfo::_Int4Adt),
                                      "b/-1/" + std::to_string(AdtInfo::_StringAdt), "oid/20/27"}));
  EXPECT_EQ(s.relation, "R");
  ASSERT_EQ(s.resume.size(), 1u);
  EXPECT_TRUE(s.resume[0] == TV_Oid::null) << "delivered completely";
  ASSERT_EQ(s.tuples.size(), 3u);
  const char* names[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::string>& t = s.tuples[static_cast<size_t>(i)];
    EXPECT_EQ(aOf(t), i + 1);
    StringAdt b;
    int len = static_cast<int>(t[2].size());
    ASSERT_EQ(b.dbToMem(t[2].data(), len, false), 0);
    EXPECT_EQ(std::string(b.str()), names[i]);
    TV_Oid id;
    id.fromBytes(t[3].data());
    EXPECT_EQ(id.getDisk(), 0);
  }
}

// 2 000 tuples of about 500 bytes on 4 partitions: every request carries
// the list the previous reply gave, until the single null id says the
// relation was delivered; every row comes exactly once.
TEST_F(MultiplexFetch, BatchesResumeFromTheListOfTheLastReplyUntilEveryRowCameOnce) {
  constexpr int kParts = 4;
  RelationWorld w(kParts, kParts + 1);
  rels.parts = kParts;
  w.session.catObj = &rels;
  std::vector<RecordBytes> rows[kParts];
  const std::string pad(480, 'p');
  for (int32_t n = 0; n < 2000; ++n) rows[n % kParts].push_back(row(n, pad));
  for (int d = 0; d < kParts; ++d) w.makeFile(d, "db.R", rows[d]);
  std::map<int32_t, int> seen;
  std::vector<TV_Oid> resume;
  int requests = 0;
  while (requests < 20) {
    ++requests;
    mem_comm client;
    const auto r = deliver(w, kParts, resume, client);
    ASSERT_EQ(r.consume, 0) << r.errorText;
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const Seen s = readBatch(client.sent, 4);
    ASSERT_TRUE(s.complete);
    EXPECT_EQ(s.objects, 4 * s.tuples.size());
    EXPECT_EQ(client.writes, s.pages) << "a write a page, the last with the metadata reply";
    for (const auto& t : s.tuples) ++seen[aOf(t)];
    if (s.resume.size() == 1 && s.resume[0] == TV_Oid::null) break;
    ASSERT_EQ(s.resume.size(), static_cast<size_t>(kParts)) << "one entry per partition";
    resume = s.resume;
  }
  EXPECT_GE(requests, 2);
  EXPECT_LT(requests, 20);
  EXPECT_EQ(seen.size(), 2000u);
  for (const auto& [a, count] : seen) EXPECT_EQ(count, 1) << "row " << a;
}

TEST_F(MultiplexFetch, ASortedRelationArrivesInKeyOrderAcrossPartitions) {
  constexpr int kParts = 3;
  RelationWorld w(kParts, kParts + 1);
  rels.parts = kParts;
  w.session.catObj = &rels;
  // Each partition sorted on a by itself; together they interleave.
  for (int d = 0; d < kParts; ++d) {
    std::vector<RecordBytes> part;
    for (int32_t k = 0; k < 50; ++k) part.push_back(row(k * kParts + (kParts - 1 - d), "v"));
    w.makeFile(d, "db.R", part);
  }
  mem_comm client;
  const auto r = deliver(w, kParts, {}, client, {rels.attrsOf("R")[0]});
  ASSERT_EQ(r.consume, 0) << r.errorText;
  ASSERT_EQ(r.wait, 0) << r.errorText;
  const Seen s = readBatch(client.sent, 4);
  ASSERT_TRUE(s.complete);
  ASSERT_EQ(s.tuples.size(), 150u);
  for (size_t i = 0; i < s.tuples.size(); ++i)
    EXPECT_EQ(aOf(s.tuples[i]), static_cast<int32_t>(i)) << "in key order";
}

// A sorted relation of several batches whose partitions' keys do not
// interleave evenly: partitions 0 and 1 alternate on the low keys;
// partition 2 holds ten keys below them, then high keys alternating with
// partition 3's. Each batch ends where the first partition stopped on its
// budget; the rows still come in key order across every batch, each once.
// A partition that delivers nothing of a batch keeps where that batch
// started it: partition 3 its disk's null record, partition 2 the last
// row it delivered a batch before.
TEST_F(MultiplexFetch, ASortedRelationOfSeveralBatchesComesInKeyOrderAtEveryBoundary) {
  constexpr int kParts = 4;
  constexpr int32_t kLow = 2400, kHigh = 500;
  RelationWorld w(kParts, kParts + 1);
  rels.parts = kParts;
  w.session.catObj = &rels;
  const std::string pad(480, 's');
  std::vector<RecordBytes> part[kParts];
  for (int32_t k = -10; k < 0; ++k) part[2].push_back(row(k, pad));
  for (int32_t k = 0; k < kLow; ++k) part[k % 2].push_back(row(k, pad));
  for (int32_t k = 0; k < 2 * kHigh; ++k) part[2 + k % 2].push_back(row(kLow + k, pad));
  for (int d = 0; d < kParts; ++d) w.makeFile(d, "db.R", part[d]);
  std::vector<int32_t> seen;
  std::vector<TV_Oid> resume;
  int requests = 0;
  while (requests < 20) {
    ++requests;
    mem_comm client;
    const auto r = deliver(w, kParts, resume, client, {rels.attrsOf("R")[0]});
    ASSERT_EQ(r.consume, 0) << r.errorText;
    ASSERT_EQ(r.wait, 0) << r.errorText;
    const Seen s = readBatch(client.sent, 4);
    ASSERT_TRUE(s.complete);
    for (const auto& t : s.tuples) seen.push_back(aOf(t));
    if (s.resume.size() == 1 && s.resume[0] == TV_Oid::null) break;
    ASSERT_EQ(s.resume.size(), static_cast<size_t>(kParts)) << "one entry per partition";
    if (requests == 1) {
      EXPECT_TRUE(s.resume[3].isEmptyLocal() && s.resume[3].getDisk() == 3)
          << "partition 3 delivered nothing: from its start, " << s.resume[3];
      EXPECT_FALSE(s.resume[2].isEmptyLocal()) << "partition 2 delivered its low keys";
    }
    if (requests == 2) {
      EXPECT_TRUE(s.resume[2] == resume[2]) << "partition 2 delivered nothing of this batch";
      EXPECT_TRUE(s.resume[3] == resume[3]);
    }
    resume = s.resume;
  }
  EXPECT_GE(requests, 4);
  EXPECT_LT(requests, 20);
  ASSERT_EQ(seen.size(), static_cast<size_t>(10 + kLow + 2 * kHigh));
  for (size_t i = 0; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], static_cast<int32_t>(i) - 10) << "in key order, each once";
}

// The client closes its end after the first page: the rest of the batch is
// read from the producers, which all end well, and the batch fails with the
// write error and no metadata reply.
TEST_F(MultiplexFetch, AClientThatClosesMidBatchEndsItWithTheWriteErrorAfterDraining) {
  RelationWorld w(2, 3);
  rels.parts = 2;
  w.session.catObj = &rels;
  const std::string pad(400, 'c');
  for (int d : {0, 1}) {
    std::vector<RecordBytes> part;
    for (int32_t n = 0; n < 200; ++n) part.push_back(row(d * 1000 + n, pad));
    w.makeFile(d, "db.R", part);
  }
  ClosingClient client(1);
  const auto r = deliver(w, 2, {}, client);
  EXPECT_EQ(r.consume, tarvSOCK_WRITE_ERROR) << r.errorText;
  EXPECT_EQ(r.wait, 0) << "every producer ran to its end";
  EXPECT_EQ(client.sent.size(), 16u + tp_page_t::kSize) << "only the page before the close";
  // The next batch of the same relation still runs.
  mem_comm next;
  const auto again = deliver(w, 2, {}, next);
  ASSERT_EQ(again.consume, 0) << again.errorText;
  EXPECT_EQ(readBatch(next.sent, 4).tuples.size(), 400u);
}

// A client gone at the batch's one write, its page with the metadata reply:
// the write error, and nothing of the batch arrives.
TEST_F(MultiplexFetch, AClientGoneAtTheLastPageGetsNeitherItNorTheMetadata) {
  RelationWorld w(1, 2);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {row(1, "one")});
  ClosingClient client(0);
  const auto r = deliver(w, 1, {}, client);
  EXPECT_EQ(r.consume, tarvSOCK_WRITE_ERROR) << r.errorText;
  EXPECT_EQ(r.wait, 0);
  EXPECT_TRUE(client.sent.empty());
}

// A tuple that cannot be laid out ends the batch with its error: the rest
// is drained and nothing more is sent, least of all a part of that tuple.
TEST_F(MultiplexFetch, ATupleThatFailsEndsTheBatchWithItsErrorAndNoMetadata) {
  RelationWorld w(1, 2);
  w.session.catObj = &rels;
  RecordBytes bad = row(2, "x");
  bad.push_back(0);  // a byte its layout does not account for
  w.makeFile(0, "db.R", {row(1, "ok"), bad, row(3, "after")});
  mem_comm client;
  const auto r = deliver(w, 1, {}, client);
  EXPECT_EQ(r.consume, tarvCORRUPT_ARG_DATA) << r.errorText;
  EXPECT_EQ(r.wait, 0);
  EXPECT_TRUE(client.sent.empty()) << "no page and no metadata reply";
}

TEST_F(MultiplexFetch, TheFirstTupleFetchTellsNoneOneOrMany) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> parts;  // per disk the rows' a
    MultiplexFetchRelation::NumTuples want;
  };
  const Case cases[] = {
      {"empty", {{}, {}}, MultiplexFetchRelation::NO_TUPLES},
      {"one tuple, the other partition empty", {{}, {7}}, MultiplexFetchRelation::ONE_TUPLE},
      {"two on different partitions", {{7}, {8}}, MultiplexFetchRelation::MANY_TUPLES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RelationWorld w(2, 3);
    rels.parts = 2;
    w.session.catObj = &rels;
    for (int d : {0, 1}) {
      std::vector<RecordBytes> part;
      for (int32_t a : c.parts[static_cast<size_t>(d)]) part.push_back(row(a, "f"));
      w.makeFile(d, "db.R", part);
    }
    Tuple first;
    MultiplexFetchRelation::NumTuples count = MultiplexFetchRelation::MANY_TUPLES;
    int rc = -1;
    std::string text;
    session_testing::run_session(w.session, [&](tarvthread_t&) {
      rc = MultiplexFetchRelation::fetchFirstTuple(char_array_t("R", ""), first, count);
      if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
        text = em->GetInternalErrorString();
    });
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(count, c.want);
    if (c.want == MultiplexFetchRelation::NO_TUPLES) {
      EXPECT_TRUE(first.isNull()) << "left as it was";
      continue;
    }
    const RecordBytes got(first.body(), first.body() + first.length());
    const int32_t a = static_cast<int32_t>(w_be::load32(got.data() + rels.attrsOf("R")[0].offset));
    EXPECT_TRUE(a == 7 || a == 8) << a;
  }
}

// The client by the handle its session gave: one slot under one generation.
class OneClient : public ClientLookup {
 public:
  QV_Comm_t* find(int32_t slot, uint32_t generation) override {
    return slot == 3 && generation == 7 ? &client : nullptr;
  }
  bool generationOf(int32_t slot, uint32_t& generation) override {
    generation = 7;
    return slot == 3;
  }
  mem_comm client;
};

// Through its message on the data server: the batch reaches the client
// the handle names; a handle of an earlier generation of the slot (its
// descriptor reused by another client) reaches no one and ends the batch
// with the write error.
TEST_F(MultiplexFetch, ItsMessageFindsTheClientByHandleAndAStaleHandleIsTheWriteError) {
  RelationWorld w(1, 2);
  w.session.catObj = &rels;
  w.makeFile(0, "db.R", {});
  OneClient lookup;
  ClientLookup* before = ClientLookup::install(&lookup);
  for (uint32_t generation : {7u, 6u}) {
    SCOPED_TRACE(generation);
    lookup.client.sent.clear();
    // An input of no instances: the batch is empty.
    auto fetch = fetchOf("R", 1, {});
    fetch->setPlacement(Placement());
    MultiplexFetchRelation mux;
    ASSERT_EQ(mux.initialize(fetch.release(), char_array_t("R", ""), 3, generation), 0);
    Placement p;
    bool required = false;
    ASSERT_EQ(mux.placementRequirement(required, p), 0);
    EXPECT_TRUE(required);
    mux.setPlacement(p);
    const auto r = w.run(mux);
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
    ASSERT_EQ(r.send, 0) << r.errorText;
    if (generation == 7) {
      ASSERT_EQ(r.wait, 0) << r.errorText;
      const Seen s = readBatch(lookup.client.sent, 4);
      ASSERT_TRUE(s.complete);
      EXPECT_EQ(s.objects, 0u);
      EXPECT_EQ(s.descriptors.size(), 3u);
      ASSERT_EQ(s.resume.size(), 1u);
      EXPECT_TRUE(s.resume[0] == TV_Oid::null);
    } else {
      EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
      EXPECT_NE(r.errorText.find(InternalErrorMap::table[tarvSOCK_WRITE_ERROR].message),
                std::string::npos)
          << r.errorText;
      EXPECT_TRUE(lookup.client.sent.empty());
    }
  }
  (void)ClientLookup::install(before);
}

}  // namespace
