// FetchRelation through the factory of a data server of this process, read
// by a consumer on the session thread as the result fetch reads it: batches
// from the start and resumed, the byte budget per partition, the markers of
// ended partitions, and resume lists that do not fit the relation.
#include "access/fetch_relation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cluster_test_util.h"
#include "fetch_batch.h"
#include "hang_guard.h"
#include "local.h"
#include "net_stream.h"
#include "pcomm.h"
#include "server_msg.h"
#include "statement_stop.h"
#include "store_lookup.h"
#include "w_endian.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

// Database "db" whose relations have `parts` partitions.
class PartsCatalog : public operators_testing::NamedCatalog {
 public:
  explicit PartsCatalog(int parts) : parts(parts) {}
  int getPartitionInfo(const char*, PartRec& rec) override {
    rec.numParts = parts;
    return 0;
  }
  int parts;
};

// A record of n bytes whose first four hold its number.
RecordBytes record(uint32_t number, size_t n) {
  RecordBytes r(n, static_cast<unsigned char>('a' + number % 26));
  w_be::store32(r.data(), number);
  return r;
}

uint32_t numberOf(const RecordBytes& r) { return w_be::load32(r.data()); }

struct Item {
  TV_Oid oid;
  RecordBytes body;
};

struct Batch {
  int send = -1;
  int read = -1;
  int wait = -1;
  std::vector<Item> items;  // markers included, in arrival order
  std::string errorText;

  // Per producer disk, the ids of the tuples it sent; markers apart.
  std::vector<uint32_t> numbers() const {
    std::vector<uint32_t> out;
    for (const Item& i : items)
      if (!(i.oid == TV_Oid::null)) out.push_back(numberOf(i.body));
    return out;
  }
  int markers() const {
    int n = 0;
    for (const Item& i : items) n += i.oid == TV_Oid::null ? 1 : 0;
    return n;
  }
};

class FetchRelationTest : public ::testing::Test {
 protected:
  static std::unique_ptr<FetchRelation> fetch(int disks, const std::vector<TV_Oid>& resume) {
    return operators_testing::fetchOf("R", disks, resume);
  }

  // op run with the session thread as its one consumer, reading every
  // record of every instance before waiting for their replies.
  static Batch run(RelationWorld& w, FetchRelation& op) {
    Batch b;
    const operators_testing::FetchRun r =
        operators_testing::runFetch(w, op, [&](const Endpoint& data, unsigned n) {
          NetInputStream in(data, static_cast<int>(n), n);
          int read = in.openResult();
          for (bool eof = false; read == 0;) {
            Tuple t;
            Item i;
            read = in.getNextTupleNoid(t, i.oid, eof);
            // An aborted producer ends the stream too, flagged.
            if (read == 0 && eof && in.aborted()) read = tarvINSTREAM_DIED;
            if (read != 0 || eof) break;
            i.body.assign(t.body(), t.body() + t.length());
            b.items.push_back(std::move(i));
          }
          (void)in.close();
          return read;
        });
    b.send = r.send;
    b.read = r.consume;
    b.wait = r.wait;
    b.errorText = r.errorText;
    return b;
  }
};

TEST_F(FetchRelationTest, FromTheStartEveryTupleWithItsRecordsIdThenOneMarkerPerPartition) {
  RelationWorld w(2, 2);
  PartsCatalog cat(2);
  w.session.catObj = &cat;
  std::vector<rid_t> rids[2];
  w.makeFile(0, "db.R", {record(1, 40), record(2, 40), record(3, 40)}, &rids[0]);
  w.makeFile(1, "db.R", {}, &rids[1]);
  // No list and the one null id both read from the start.
  for (const std::vector<TV_Oid>& start :
       {std::vector<TV_Oid>{}, std::vector<TV_Oid>{TV_Oid::null}}) {
    SCOPED_TRACE(start.size());
    auto op = fetch(2, start);
    EXPECT_TRUE(op->fromStart);
    const Batch b = run(w, *op);
    ASSERT_EQ(b.send, 0) << b.errorText;
    ASSERT_EQ(b.read, 0) << b.errorText;
    ASSERT_EQ(b.wait, 0) << b.errorText;
    EXPECT_EQ(b.numbers(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(b.markers(), 2) << "the empty partition sends only its marker";
    size_t k = 0;
    for (const Item& i : b.items) {
      if (i.oid == TV_Oid::null) continue;
      EXPECT_EQ(i.oid.getNode(), 0);
      EXPECT_EQ(i.oid.getDisk(), 0);
      EXPECT_EQ(i.oid.file.store, rids[0][k].pid.store());
      EXPECT_EQ(i.oid.page, rids[0][k].pid.page);
      EXPECT_EQ(i.oid.slot, rids[0][k].slot);
      ++k;
    }
  }
}

// The ABORT of the calling session thread's transaction sent to the data
// server of this process, as the coordinator sends it.
void abortTransaction() {
  svr_msg_header_t h;
  server_msg_t msg;
  msg.xct_prepare(h, tarv_op_t::ABORT, 0);
  W_COERCE(LocalPComm->my_ep.send(*msg.bufMsg, *msg.pBox));
  msg.destroy();
}

// A producer whose consumer was given up before the producer's first page
// reached it (a start that failed half way, a consumer aborted early) gets
// neither credit nor a stop from it, and no death notice where the
// consumer's endpoint is on another node: here a consumer that never reads.
// The producer waits for credit until the coordinator's ABORT of its
// transaction reaches its node; the stop of the doomed branch's statement
// ends that wait, and the producer's failed reply comes. The branch stays
// doomed until the coordinator's abort that finds no branch.
TEST_F(FetchRelationTest, AProducerWhoseConsumerNeverReadsEndsWhenItsTransactionIsAborted) {
  const operators_testing::HangGuard guard("a producer whose consumer never reads", 60);
  RelationWorld w(1, 2);
  PartsCatalog cat(1);
  w.session.catObj = &cat;
  std::vector<RecordBytes> rows;
  for (uint32_t n = 0; n < 200; ++n) rows.push_back(record(n, 500));  // a dozen pages
  w.makeFile(0, "db.R", rows);
  auto op = fetch(1, {});
  int sent = 0;
  const operators_testing::FetchRun r =
      operators_testing::runFetch(w, *op, [&](const Endpoint& data, unsigned) {
        // The pages its first credit pays for, then the producer waits.
        for (int waited = 0; cluster_test::queued(data) < 2 && waited < 20000; ++waited)
          sthread_t::me()->sleep(1);
        sent = cluster_test::queued(data);
        abortTransaction();
        return 0;
      });
  EXPECT_EQ(r.send, 0) << r.errorText;
  EXPECT_EQ(sent, 2) << "the producer waits for credit";
  EXPECT_NE(r.wait, 0) << "the producer gave up";
  // With the stop's reason, as a check of the statement gives it.
  EXPECT_NE(r.errorText.find("the statement was given up: its transaction was aborted"),
            std::string::npos)
      << r.errorText;
  const gtid_t world("world");
  EXPECT_TRUE(w.harness.world.rt.is_doomed(world));
  session_testing::run_session(w.session, [&](tarvthread_t&) { abortTransaction(); });
  w.harness.world.run([&](bpthread_t&) {
    for (int i = 0; i < 20; ++i) sthread_t::me()->sleep(1);
  });
  EXPECT_FALSE(w.harness.world.rt.is_doomed(world));
  EXPECT_FALSE(statement_stopped(world));
}

// 2 000 tuples of 500 bytes on 4 partitions: each instance may send 204 800
// bytes, so one batch cannot hold them; the batches resumed from what the
// consumer saw last of each partition deliver every row once, the
// partitions that ended sending only markers once they did.
TEST_F(FetchRelationTest, BatchesWithinTheBudgetResumeAfterTheLastTupleOfEachPartition) {
  constexpr int kParts = 4;
  RelationWorld w(kParts, kParts);
  PartsCatalog cat(kParts);
  w.session.catObj = &cat;
  std::vector<RecordBytes> rows[kParts];
  for (uint32_t n = 0; n < 2000; ++n) rows[n % kParts].push_back(record(n, 500));
  // One tuple larger than a batch's whole budget goes out whole.
  rows[1].insert(rows[1].begin() + 3, record(5000, 300000));
  for (int d = 0; d < kParts; ++d) w.makeFile(d, "db.R", rows[d]);
  {
    auto op = fetch(kParts, {});
    Valise v;
    ASSERT_EQ(w.harness.world.start_result, 0);
    session_testing::run_session(w.session, [&](tarvthread_t&) { ASSERT_EQ(op->pack(v), 0); });
    // opcode, "db", "R", the flag, then the budget.
    Valise read(v.data(), v.size());
    int32_t code = 0;
    const char* s = nullptr;
    bool flag = false;
    uint32_t budget = 0;
    read.unpackAnInt(code);
    read.unpackAString(s);
    read.unpackAString(s);
    read.unpackABool(flag);
    read.unpackAUInt(budget);
    EXPECT_EQ(code, tarv_op_t::FETCH_RELATION);
    EXPECT_TRUE(flag);
    EXPECT_EQ(budget, 204800u);
    for (stats_entry_t* e : w.session.stats_queue) delete e;
    w.session.stats_queue.clear();
  }
  std::map<uint32_t, int> seen;
  std::vector<TV_Oid> resume;
  int batches = 0;
  for (; batches < 20; ++batches) {
    auto op = fetch(kParts, resume);
    const Batch b = run(w, *op);
    ASSERT_EQ(b.wait, 0) << b.errorText;
    ASSERT_EQ(b.read, 0) << b.errorText;
    // What each partition sent: its tuples' bytes within the budget, the
    // one that crosses it included.
    std::vector<TV_Oid> last(kParts, TV_Oid::null);
    std::vector<uint64_t> bytes(kParts, 0);
    std::vector<bool> ended(kParts, false);
    for (const Item& i : b.items) {
      if (i.oid == TV_Oid::null) continue;
      const int d = i.oid.getDisk();
      ASSERT_LT(d, kParts);
      EXPECT_LT(bytes[d], 204800u) << "nothing after the budget was spent";
      bytes[d] += 20 + i.body.size();
      last[d] = i.oid;
      ++seen[numberOf(i.body)];
      if (numberOf(i.body) == 5000) {
        EXPECT_EQ(i.body, record(5000, 300000)) << "whole";
      }
    }
    // A partition that sent no marker stopped on its budget.
    int markers = b.markers();
    for (int d = 0; d < kParts; ++d)
      if (bytes[d] < 204800u) ended[d] = true;
    int endedCount = 0;
    for (int d = 0; d < kParts; ++d) endedCount += ended[d] ? 1 : 0;
    EXPECT_EQ(markers, endedCount);
    resume.assign(kParts, TV_Oid::null);
    bool any = false;
    for (int d = 0; d < kParts; ++d)
      if (!ended[d]) {
        resume[d] = last[d];
        any = true;
      }
    if (!any) break;
  }
  const int requests = batches + 1;
  EXPECT_GE(requests, 2);
  EXPECT_LT(batches, 20) << "the batches came to an end";
  EXPECT_EQ(seen.size(), 2001u);
  for (const auto& [n, count] : seen) EXPECT_EQ(count, 1) << "row " << n;
}

TEST_F(FetchRelationTest, APartitionEndingOnItsBudgetSendsItsMarkerInTheNextBatch) {
  RelationWorld w(1, 1);
  PartsCatalog cat(1);
  w.session.catObj = &cat;
  // 819 200 bytes of budget: 4 tuples of 204 780 bytes and their ids reach
  // it exactly with the last.
  std::vector<rid_t> rids;
  w.makeFile(0, "db.R",
             {record(0, 204780), record(1, 204780), record(2, 204780), record(3, 204780)}, &rids);
  auto first = fetch(1, {});
  const Batch b1 = run(w, *first);
  ASSERT_EQ(b1.wait, 0) << b1.errorText;
  EXPECT_EQ(b1.numbers(), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(b1.markers(), 0) << "stopped on the budget, not known to have ended";
  auto second = fetch(1, {b1.items.back().oid});
  EXPECT_FALSE(second->fromStart) << "a one-partition resume is a resume";
  const Batch b2 = run(w, *second);
  ASSERT_EQ(b2.wait, 0) << b2.errorText;
  EXPECT_TRUE(b2.numbers().empty()) << "never the resume tuple itself";
  EXPECT_EQ(b2.markers(), 1);
}

TEST_F(FetchRelationTest, AResumeListThatDoesNotFitTheRelationIsRefused) {
  RelationWorld w(2, 2);
  PartsCatalog cat(2);
  w.session.catObj = &cat;
  std::vector<rid_t> rids[2];
  w.makeFile(0, "db.R", {record(1, 40), record(2, 40)}, &rids[0]);
  w.makeFile(1, "db.R", {record(3, 40)}, &rids[1]);
  w.makeFile(0, "db.S", {record(9, 40)});
  // The real id of R's first record on disk 0.
  Batch all = run(w, *fetch(2, {}));
  ASSERT_EQ(all.wait, 0) << all.errorText;
  TV_Oid r0 = TV_Oid::null;
  for (const Item& i : all.items)
    if (!(i.oid == TV_Oid::null) && numberOf(i.body) == 1) r0 = i.oid;
  ASSERT_FALSE(r0 == TV_Oid::null);

  {
    SCOPED_TRACE("a null entry for an exhausted partition");
    const Batch b = run(w, *fetch(2, {r0, TV_Oid::null}));
    ASSERT_EQ(b.wait, 0) << b.errorText;
    EXPECT_EQ(b.numbers(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(b.markers(), 2);
  }
  {
    SCOPED_TRACE("one entry short, and one too many");
    for (const std::vector<TV_Oid>& list :
         {std::vector<TV_Oid>{r0}, std::vector<TV_Oid>{r0, r0, TV_Oid::null}}) {
      const Batch b = run(w, *fetch(2, list));
      EXPECT_EQ(b.send, tarvCORRUPT_ASCII_PLAN) << b.errorText;
      EXPECT_EQ(w.harness.port.sent, 2) << "nothing shipped";
    }
  }
  struct Case {
    const char* what;
    TV_Oid id;
  };
  TV_Oid otherDisk = r0;
  otherDisk.file.disk.disk = 1;
  TV_Oid otherNode = r0;
  otherNode.file.disk.node = 3;
  TV_Oid otherStore = r0;
  otherStore.file.store += 1;
  TV_Oid otherVolume = r0;
  otherVolume.file.vol = static_cast<uint16_t>(r0.file.vol + 7);
  const Case cases[] = {{"another disk's id", otherDisk},
                        {"another node's id", otherNode},
                        {"another store's id", otherStore},
                        {"another volume's id", otherVolume}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Batch b = run(w, *fetch(2, {c.id, TV_Oid::null}));
    EXPECT_EQ(b.send, 0) << b.errorText;
    EXPECT_EQ(b.read, tarvINSTREAM_DIED) << "the consumer never takes it for a whole batch";
    EXPECT_EQ(b.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(b.errorText.find("is no record of db.R"), std::string::npos) << b.errorText;
    EXPECT_NE(b.errorText.find(InternalErrorMap::table[tarvCORRUPT_ASCII_PLAN].message),
              std::string::npos)
        << b.errorText;
  }
}

// A partition no batch has delivered from yet keeps the null record of its
// disk as its resume entry: it is read from its start, beside others that
// resume. The coordinator's start positions are those entries, or the
// resume list as given; an entry naming another disk is refused.
TEST_F(FetchRelationTest, TheNullRecordOfItsDiskReadsAPartitionFromItsStart) {
  RelationWorld w(2, 2);
  PartsCatalog cat(2);
  w.session.catObj = &cat;
  w.makeFile(0, "db.R", {record(1, 40), record(2, 40)});
  w.makeFile(1, "db.R", {record(3, 40), record(4, 40)});
  Batch all = run(w, *fetch(2, {}));
  ASSERT_EQ(all.wait, 0) << all.errorText;
  TV_Oid r0 = TV_Oid::null;
  for (const Item& i : all.items)
    if (!(i.oid == TV_Oid::null) && numberOf(i.body) == 1) r0 = i.oid;
  ASSERT_FALSE(r0 == TV_Oid::null);

  std::vector<TV_Oid> starts;
  ASSERT_EQ(fetch(2, {})->startPositions(starts), 0);
  ASSERT_EQ(starts.size(), 2u);
  for (uint16_t d = 0; d < 2; ++d) {
    EXPECT_TRUE(starts[d].isEmptyLocal());
    EXPECT_FALSE(starts[d] == TV_Oid::null);
    EXPECT_EQ(starts[d].getNode(), r0.getNode());
    EXPECT_EQ(starts[d].getDisk(), d);
  }
  std::vector<TV_Oid> given;
  ASSERT_EQ(fetch(2, {r0, starts[1]})->startPositions(given), 0);
  EXPECT_TRUE(given == (std::vector<TV_Oid>{r0, starts[1]})) << "the resume list as given";

  const Batch b = run(w, *fetch(2, {r0, starts[1]}));
  ASSERT_EQ(b.wait, 0) << b.errorText;
  std::vector<uint32_t> numbers = b.numbers();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<uint32_t>{2, 3, 4})) << "disk 1 from its first record";
  EXPECT_EQ(b.markers(), 2);

  const Batch refused = run(w, *fetch(2, {starts[1], starts[1]}));
  EXPECT_EQ(refused.read, tarvINSTREAM_DIED);
  EXPECT_EQ(refused.wait, tarvLOCAL_SERVER_ERR);
  EXPECT_NE(refused.errorText.find("names another disk than db.R"), std::string::npos)
      << refused.errorText;
}

}  // namespace
