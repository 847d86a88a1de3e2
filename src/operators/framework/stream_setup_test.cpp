// The streams an operator opens on a data server from its message: network
// and merging inputs from this node's producers, stored inputs by name or
// from a record, system views and their look-alikes, a split output over
// its consumers (announced by a scan, unopened on request), stored outputs
// made, switched to an insert file or kept temporary, and descriptions
// that do not hold together refused as errors of the operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error_manager.h"
#include "error_table.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "framework/real_operator.h"
#include "hang_guard.h"
#include "in_func_stream.h"
#include "interface/sm.h"
#include "local/operator_factory.h"
#include "merge_stream.h"
#include "net_stream.h"
#include "probe_operators.h"
#include "relation_world.h"
#include "split_stream.h"
#include "tuple_fixture.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::NetPageSeen;
using operators_testing::pageOf;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

std::string row_text(int n) { return InternalErrorMap::table[n].message; }

// What StreamOp does with its streams on the data server.
struct Plan {
  tarv_op_t::OpCode code = tarv_op_t::SELECT;
  int inputs = 1;
  const char* inFile = nullptr;
  rid_t first = rid_t::null;
  bool consumeOnly = false;
  const char* outFile = nullptr;
  bool openNow = true;
  std::vector<RecordBytes> write;  // written to the output, then closed
  // A common part of the test's making instead of packAdditionalInfo's.
  std::function<void(Valise&)> commonPart;
};

// What it saw. Threads are cooperative: plain fields do.
struct Seen {
  int inResult = -1;
  int inType = -1;
  std::string inKind;
  std::vector<RecordBytes> read;
  int outResult = -1;
  int outType = -1;
  bool temporary = false;
  std::string outKind;
  bool outOpen = false;
  stid_t outStore;
  int property = -1;             // of the stored output, as it opened
  int writeResult = -1;          // of the writes and the close
  int storedRecords = -1;        // the stored output's records after the close
  std::string errorAfterOutput;  // the worker's error text once the output opened
};

Plan& plan() {
  static Plan p;
  return p;
}
Seen& seen() {
  static Seen s;
  return s;
}

std::string kindOf(InputStream* in) {
  if (in == nullptr) return "none";
  if (dynamic_cast<MergeStream*>(in) != nullptr) return "merge";
  if (dynamic_cast<NetInputStream*>(in) != nullptr) return "net";
  if (dynamic_cast<FunctionInputStream*>(in) != nullptr) return "view";
  if (dynamic_cast<FileInputStream*>(in) != nullptr) return "file";
  return "other";
}

std::string kindOf(OutputStream* out) {
  if (out == nullptr) return "none";
  if (dynamic_cast<SplitStream*>(out) != nullptr) return "split";
  if (dynamic_cast<FileOutputStream*>(out) != nullptr) return "file";
  return "other";
}

int countRecords(const stid_t& store) {
  FileInputStream in;
  if (in.open(store) != 0) return -1;
  Tuple t;
  bool eof = false;
  int n = 0;
  while (in.getNextTuple(t, eof) == 0 && !eof) ++n;
  return n;
}

// An operator whose start opens its input and output as plan() says and
// records what it got.
class StreamOp : public RealOperator {
 public:
  int numOfInputs() const override { return plan().inputs; }
  tarv_op_t::OpCode myOpCode() const override { return plan().code; }
  int pack(Valise& v) override {
    v.packAnInt(plan().code);
    return 0;
  }
  int packAdditionalInfo(Valise& v) override {
    if (plan().commonPart) {
      plan().commonPart(v);
      return 0;
    }
    return RealOperator::packAdditionalInfo(v);
  }
  int start(Valise& v) override {
    const Plan& p = plan();
    Seen& s = seen();
    if (p.inputs == 1) {
      tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
      InputStream* raw = nullptr;
      s.inResult = setInStream(v, type, raw, p.consumeOnly, p.inFile, p.first, false);
      std::unique_ptr<InputStream> in(raw);
      s.inType = type;
      s.inKind = kindOf(raw);
      if (s.inResult != 0) return s.inResult;
      if (raw != nullptr && s.inKind == "file") {
        Tuple t;
        bool eof = false;
        while (in->getNextTuple(t, eof) == 0 && !eof)
          s.read.emplace_back(t.body(), t.body() + t.length());
      }
    }
    bool temporary = false;
    tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
    OutputStream* raw = nullptr;
    s.outResult = setOutStream(v, temporary, type, raw, p.outFile, p.openNow);
    std::unique_ptr<OutputStream> out(raw);
    s.outType = type;
    s.temporary = temporary;
    s.outKind = kindOf(raw);
    if (s.outResult != 0) return s.outResult;
    if (BaseErrorManager* em = BaseErrorManager::MyErrorManager())
      s.errorAfterOutput = em->GetInternalErrorString();
    s.outOpen = out->isOpen != 0;
    if (auto* file = dynamic_cast<FileOutputStream*>(raw)) {
      s.outStore = file->fileId();
      smlevel_3::sm_store_property_t property;
      if (!os_m::get_store_property(s.outStore, property).is_error()) s.property = property;
    }
    if (!p.openNow) return 0;
    s.writeResult = 0;
    for (const RecordBytes& r : p.write) {
      Tuple t;
      t.load(r.data(), static_cast<uint32_t>(r.size()));
      if ((s.writeResult = out->putTuple(t)) != 0) return s.writeResult;
    }
    if ((s.writeResult = out->close()) != 0) return s.writeResult;
    if (s.outStore != stid_t::null) s.storedRecords = countRecords(s.outStore);
    return 0;
  }
};

RealOperator* makeStreamOp() { return new StreamOp; }

RecordBytes textRecord(const char* text) { return RecordBytes(text, text + std::strlen(text)); }

class StreamSetup : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    plan() = Plan();
    seen() = Seen();
    for (int i = 0; i < 2; ++i) before[i] = setOperatorMaker(kCodes[i], &makeStreamOp);
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) (void)setOperatorMaker(kCodes[i], before[i]);
    TupleTest::TearDown();
  }

  // A StreamOp on disk 0 of node 0 whose input (when it has one) is a
  // producer of the given output type and split on `producers`, and whose
  // output goes to the consumers of `consumers` (to disk when toDisk).
  static std::unique_ptr<StreamOp> streamOp(tarv_op_t::file_type_t inType, bool toDisk,
                                            const Placement& consumers = placementOf({{0}}),
                                            const SplitPolicy& split = SplitPolicy(),
                                            bool temporary = false) {
    auto op = std::make_unique<StreamOp>();
    if (plan().inputs == 1) {
      auto* producer = new ProbeOperator(tarv_op_t::SCAN, 0);
      producer->setPlacement(placementOf({{0}}));
      producer->setOutputInfo(SplitPolicy(), placementOf({{0}}), false);
      producer->outFileType = inType;
      EXPECT_EQ(op->init(producer, nullptr), 0);
    }
    op->setPlacement(placementOf({{0}}));
    op->setOutputInfo(split, consumers, toDisk);
    op->tempOutput = temporary;
    return op;
  }

  static constexpr tarv_op_t::OpCode kCodes[2] = {tarv_op_t::SELECT, tarv_op_t::SCAN};
  OperatorMaker before[2] = {nullptr, nullptr};
};

// ---------------------------------------------------------------- inputs

TEST_F(StreamSetup, NetworkInputsExpectThisNodesProducersOutOfTheTotal) {
  // Three nodes; this thread serves node 2. A producer split SELF_* sends
  // each consumer only its own node's instances; any other split, all.
  RelationWorld w(1, 1, 3);
  struct Case {
    tarv_op_t::file_type_t type;
    tarv_op_t::part_flag_t split;
    bool merge;
    const char* kind;
    unsigned expected, senders;
    int result;
    std::vector<std::vector<int>> disks;  // the producer's, per node
  };
  const std::vector<std::vector<int>> even = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}};
  const std::vector<std::vector<int>> uneven = {{0, 1}, {0, 1, 2}, {0, 1, 2, 3}};
  const Case cases[] = {
      {tarv_op_t::NET_FILE, tarv_op_t::SELF_HASH, false, "net", 4, 12, 0, even},
      {tarv_op_t::DONT_CARE, tarv_op_t::SELF_HASH, false, "net", 4, 12, 0, even},
      {tarv_op_t::NET_FILE, tarv_op_t::SELF_RR, false, "net", 4, 9, 0, uneven},
      {tarv_op_t::NET_FILE, tarv_op_t::HASH, true, "merge", 9, 9, 0, uneven},
      // A merge needs every producer: this node's four of twelve will not do.
      {tarv_op_t::NET_FILE, tarv_op_t::SELF_HASH, true, "none", 0, 0, tarvINCOMPAT_PARTITIONS,
       even},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.type == tarv_op_t::DONT_CARE ? " DONT_CARE " : " ") +
                 std::to_string(c.senders));
    auto* producer = new ProbeOperator(tarv_op_t::SCAN, 0);
    producer->placement = placementOf(c.disks);
    SplitPolicy split;
    split.code = c.split;
    producer->setOutputInfo(split, placementOf({{0}, {0}, {0}}), false);
    producer->outFileType = c.type;
    ProbeOperator consumer;
    ASSERT_EQ(consumer.init(producer, nullptr), 0);
    Valise packed;
    ASSERT_EQ(consumer.packAdditionalInfo(packed), 0);

    const Endpoint mine = w.harness.world.port();
    w.harness.world.run([&](bpthread_t& t) {
      t.nodeId = 2;
      t.epSelf = mine;
      Valise v(packed.data(), packed.size(), Valise::Source::received);
      tarv_op_t::file_type_t type = tarv_op_t::DISK_FILE;
      InputStream* raw = nullptr;
      EXPECT_EQ(consumer.setInStream(v, type, raw, false, "db.unused", rid_t::null, c.merge),
                c.result);
      std::unique_ptr<InputStream> in(raw);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(kindOf(raw), c.kind);
      if (auto* net = dynamic_cast<NetInputStream*>(raw)) {
        EXPECT_EQ(net->expected(), c.expected) << "senders that must end";
        EXPECT_EQ(net->senders(), c.senders) << "producer numbers";
      }
      // The output description after it is read as it was written.
      RealOperator::OutputDesc out;
      EXPECT_EQ(RealOperator::unpackOutputDesc(v, out), 0);
      in.reset();
      t.epSelf = Endpoint();
    });
  }
}

TEST_F(StreamSetup, ConsumeOnlyReadsTheDescriptionAndOpensNothing) {
  RelationWorld w(1, 1, 3);
  auto* producer = new ProbeOperator(tarv_op_t::SCAN, 0);
  producer->placement = placementOf({{0}, {1}, {}});
  producer->setOutputInfo(SplitPolicy(), placementOf({{0}}), true);
  ProbeOperator consumer;
  ASSERT_EQ(consumer.init(producer, nullptr), 0);
  consumer.setOutputInfo(SplitPolicy(), placementOf({{0}, {0, 1}, {2}}), true);
  consumer.tempOutput = true;
  Valise packed;
  ASSERT_EQ(consumer.packAdditionalInfo(packed), 0);
  w.harness.world.run([&](bpthread_t&) {
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    tarv_op_t::file_type_t type = tarv_op_t::NET_FILE;
    InputStream* in = reinterpret_cast<InputStream*>(&v);  // cleared by the call
    EXPECT_EQ(consumer.setInStream2(v, type, in, true, nullptr, rid_t::null, false), 0);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(type, tarv_op_t::DISK_FILE);
    RealOperator::OutputDesc out;
    ASSERT_EQ(RealOperator::unpackOutputDesc(v, out), 0);
    EXPECT_TRUE(out.temporary);
    EXPECT_EQ(out.fileType, tarv_op_t::DISK_FILE);
    EXPECT_EQ(out.consumerTotals, (std::vector<uint32_t>{1, 3, 4}));
  });
}

TEST_F(StreamSetup, ASecondPhaseInputIsReadWhereThePhaseWaits) {
  // A two-phase consumer whose input 1 is opened at its second endpoint:
  // the abort page the coordinator sends there ends that input (opened at
  // the thread's own endpoint, the read would wait for ever), and nothing
  // reaches the thread's own endpoint, input 0's.
  RelationWorld w(1, 1, 1);
  ProbeOperator* producers[2];
  for (ProbeOperator*& p : producers) {
    p = new ProbeOperator(tarv_op_t::SCAN, 0);
    p->placement = placementOf({{0}});
    p->setOutputInfo(SplitPolicy(), placementOf({{0}}), false);
    p->outFileType = tarv_op_t::NET_FILE;
  }
  ProbeOperator consumer(tarv_op_t::SELECT, 2);
  ASSERT_EQ(consumer.init(producers[0], producers[1]), 0);
  Valise packed;
  ASSERT_EQ(consumer.packAdditionalInfo(packed), 0);
  const Endpoint mine = w.harness.world.port();
  const Endpoint second = w.harness.world.port();
  const operators_testing::HangGuard guard("reading the second-phase input", 60);
  w.harness.world.run([&](bpthread_t& t) {
    t.epSelf = mine;
    Valise v(packed.data(), packed.size(), Valise::Source::received);
    tarv_op_t::file_type_t type0 = tarv_op_t::DISK_FILE, type1 = tarv_op_t::DISK_FILE;
    InputStream* raw = nullptr;
    ASSERT_EQ(consumer.setInStream(v, type0, raw, false, "db.unused", rid_t::null, false), 0);
    std::unique_ptr<InputStream> in0(raw);
    raw = nullptr;
    ASSERT_EQ(consumer.setInStream2At(v, type1, raw, "db.unused", second), 0);
    std::unique_ptr<InputStream> in1(raw);
    EXPECT_EQ(type1, tarv_op_t::NET_FILE);
    ASSERT_EQ(kindOf(raw), std::string("net"));
    Endpoint to = second;
    ASSERT_EQ(NetStream::abort_stream(to, 1), 0);
    Tuple tuple;
    bool eof = false;
    // An aborted input reads as a stream whose senders died.
    EXPECT_EQ(in1->getNextTuple(tuple, eof), tarvINSTREAM_DIED)
        << "the abort page reached the second input";
    EXPECT_EQ(cluster_test::queued(mine), 0) << "nothing went to the first input's endpoint";
    in1.reset();
    in0.reset();
    t.epSelf = Endpoint();
  });
}

TEST_F(StreamSetup, AStoredInputScansItsFileOrFromARecord) {
  RelationWorld w(1, 1);
  std::vector<rid_t> rids;
  const std::vector<RecordBytes> records = {textRecord("one"), textRecord("two"),
                                            textRecord("three"), textRecord("four")};
  w.makeFile(0, "db.R", records, &rids);
  struct Case {
    rid_t first;
    size_t from;
  };
  const Case cases[] = {{rid_t::null, 0}, {rids[2], 2}, {rids[0], 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    seen() = Seen();
    plan().inFile = "db.R";
    plan().first = c.first;
    plan().outFile = "db.OUT";
    auto op = streamOp(tarv_op_t::DISK_FILE, true);
    const auto r = w.run(*op);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(seen().inResult, 0);
    EXPECT_EQ(seen().inType, tarv_op_t::DISK_FILE);
    EXPECT_EQ(seen().inKind, "file");
    EXPECT_EQ(seen().read, std::vector<RecordBytes>(records.begin() + c.from, records.end()));
  }
}

TEST_F(StreamSetup, ASystemViewIsRecognisedByTheRelationPartOfItsName) {
  RelationWorld w(1, 1);
  w.makeFile(0, "X_SYS_V_Y.t", {textRecord("stored")});
  w.makeFile(0, "db.NOT_SYS_V_LOCKS", {textRecord("also stored")});
  struct Case {
    const char* name;
    const char* kind;
    int result;
  };
  const Case cases[] = {
      {"db.SYS_V_LOCKS", "view", 0},
      {"X_SYS_V_Y.t", "file", 0},
      {"db.NOT_SYS_V_LOCKS", "file", 0},
      {"db.SYS_V_NO_SUCH_VIEW", "none", tarvEXT_NOT_FOUND},
      {"db.missing", "none", tarvFILE_NOT_FOUND},
      {nullptr, "none", tarvCORRUPT_ARG_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    seen() = Seen();
    plan().inFile = c.name;
    plan().outFile = "db.OUT";
    auto op = streamOp(tarv_op_t::DISK_FILE, true);
    const auto r = w.run(*op);
    EXPECT_EQ(seen().inResult, c.result) << r.errorText;
    EXPECT_EQ(seen().inKind, c.kind);
    if (c.result != 0) {
      EXPECT_NE(r.errorText.find(row_text(c.result)), std::string::npos) << r.errorText;
    }
  }
}

TEST_F(StreamSetup, BadInputDescriptionsAreErrorsOfTheOperator) {
  RelationWorld w(1, 1);
  // Each a whole common part of one input, broken in one place.
  auto counts = [](Valise& v, std::vector<uint32_t> n) {
    std::vector<uint8_t> b(4 * n.size());
    for (size_t i = 0; i < n.size(); ++i) w_be::store32(b.data() + 4 * i, n[i]);
    v.packAPointer(b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()));
  };
  struct Case {
    const char* what;
    std::function<void(Valise&)> part;
  };
  const Case cases[] = {
      {"an unknown file type", [&](Valise& v) { v.packAnInt(7); }},
      {"counts for two nodes of a cluster of one",
       [&](Valise& v) {
         v.packAnInt(tarv_op_t::NET_FILE);
         counts(v, {1, 1});
         v.packAnInt(1);
       }},
      {"more senders on this node than producers",
       [&](Valise& v) {
         v.packAnInt(tarv_op_t::NET_FILE);
         counts(v, {3});
         v.packAnInt(2);
       }},
      {"a message that ends in the counts", [&](Valise& v) { v.packAnInt(tarv_op_t::NET_FILE); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen() = Seen();
    plan().commonPart = c.part;
    auto op = streamOp(tarv_op_t::NET_FILE, true);
    const auto r = w.run(*op);
    EXPECT_EQ(seen().inResult, tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(seen().inKind, "none");
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR) << "the operator failed, the node serves on";
  }
  // And the node still serves.
  seen() = Seen();
  plan() = Plan();
  plan().inputs = 0;
  plan().outFile = "db.OUT";
  auto op = streamOp(tarv_op_t::DISK_FILE, true);
  EXPECT_EQ(w.run(*op).wait, 0);
}

// ---------------------------------------------------------------- outputs

TEST_F(StreamSetup, AStoredOutputIsMadeWhenMissingAndAnInsertFileUnlessTemporary) {
  RelationWorld w(1, 1);
  w.makeFile(0, "db.OLD", {textRecord("kept")});
  struct Case {
    const char* name;
    bool temporary;
    int property;
    int records;
  };
  const Case cases[] = {
      {"db.NEW", false, smlevel_3::t_insert_file, 2},
      {"db.TEMP", true, smlevel_3::t_temporary, 2},
      {"db.OLD", false, smlevel_3::t_insert_file, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen() = Seen();
    plan().inputs = 0;
    plan().outFile = c.name;
    plan().write = {textRecord("a"), textRecord("bb")};
    auto op = streamOp(tarv_op_t::DISK_FILE, true, placementOf({{0}}), SplitPolicy(), c.temporary);
    const auto r = w.run(*op);
    EXPECT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(seen().errorAfterOutput, "") << "the missing file's lookup leaves no error behind";
    EXPECT_EQ(seen().outResult, 0);
    EXPECT_EQ(seen().outType, tarv_op_t::DISK_FILE);
    EXPECT_EQ(seen().temporary, c.temporary);
    EXPECT_EQ(seen().outKind, "file");
    EXPECT_TRUE(seen().outOpen);
    EXPECT_EQ(seen().property, c.property) << "the store's property when the stream opened";
    EXPECT_EQ(seen().writeResult, 0);
    EXPECT_EQ(seen().storedRecords, c.records);
  }
}

TEST_F(StreamSetup, ANetworkOutputSplitsOverTheConsumersOfTwoDataServers) {
  RelationWorld w(1, 1, 2);
  const std::vector<Endpoint> consumers = {w.harness.world.port(), w.harness.world.port()};
  struct Case {
    tarv_op_t::OpCode code;
    bool announced;
  };
  for (const Case& c : {Case{tarv_op_t::SELECT, false}, Case{tarv_op_t::SCAN, true}}) {
    SCOPED_TRACE(tarv_op_t::name(c.code));
    seen() = Seen();
    plan().code = c.code;
    plan().inputs = 0;
    plan().write = {textRecord("t0"), textRecord("t1"), textRecord("t2"), textRecord("t3")};
    SplitPolicy rr;
    rr.code = tarv_op_t::RR;
    // One consumer instance on each of the two nodes.
    auto op = streamOp(tarv_op_t::NET_FILE, false, placementOf({{0}, {0}}), rr);
    const auto r = w.run(*op, consumers);
    ASSERT_EQ(r.wait, 0) << r.errorText;
    EXPECT_EQ(seen().outResult, 0);
    EXPECT_EQ(seen().outType, tarv_op_t::NET_FILE);
    EXPECT_EQ(seen().outKind, "split");
    EXPECT_TRUE(seen().outOpen);
    EXPECT_EQ(seen().writeResult, 0);
    // Round robin: two tuples each, all four between them, every page
    // stamped with this instance's producer number 0. Compared as texts.
    std::vector<std::string> got;
    for (const Endpoint& e : consumers) {
      NetPageSeen p = pageOf(w.next(e));
      if (c.announced) {
        EXPECT_EQ(p.type, NetPage::kOpening);
        EXPECT_EQ(p.stream, 0);
        p = pageOf(w.next(e));
      }
      EXPECT_EQ(p.type, NetPage::kLast);
      EXPECT_EQ(p.stream, 0);
      EXPECT_EQ(p.records.size(), 2u);
      for (const RecordBytes& r : p.records) got.emplace_back(r.begin(), r.end());
      EXPECT_EQ(w.queued(e), 0);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
  }
}

TEST_F(StreamSetup, WithoutOpeningNoConsumerIsContacted) {
  RelationWorld w(1, 1);
  const std::vector<Endpoint> consumers = {w.harness.world.port()};
  plan().inputs = 0;
  plan().openNow = false;
  auto op = streamOp(tarv_op_t::NET_FILE, false);
  const auto r = w.run(*op, consumers);
  EXPECT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(seen().outKind, "split");
  EXPECT_FALSE(seen().outOpen);
  EXPECT_EQ(w.queued(consumers[0]), 0);
}

TEST_F(StreamSetup, BadOutputDescriptionsAreErrorsOfTheOperator) {
  RelationWorld w(1, 1);
  // An output description of one node, broken in one place.
  auto output = [](Valise& v, char flag, int32_t type, bool totals) {
    v.packAChar(flag);
    v.packAnInt(type);
    (void)SplitPolicy().pack(v);
    uint8_t one[4];
    w_be::store32(one, 1);
    if (totals) v.packAPointer(one, 4);
  };
  struct Case {
    const char* what;
    std::function<void(Valise&)> part;
    const char* outFile;
    int consumers;  // named by the message, none of them carried
    int result;
  };
  const Case cases[] = {
      {"a temporary flag of 2", [&](Valise& v) { output(v, 2, tarv_op_t::DISK_FILE, true); },
       "db.OUT", 0, tarvCORRUPT_ARG_DATA},
      {"an unknown file type", [&](Valise& v) { output(v, 0, 9, true); }, "db.OUT", 0,
       tarvCORRUPT_ARG_DATA},
      {"a message that ends in the totals",
       [&](Valise& v) { output(v, 0, tarv_op_t::NET_FILE, false); }, "db.OUT", 0,
       tarvCORRUPT_ARG_DATA},
      {"a stored output without a name",
       [&](Valise& v) { output(v, 0, tarv_op_t::DISK_FILE, true); }, nullptr, 0,
       tarvCORRUPT_ARG_DATA},
      {"consumers named but not carried",
       [&](Valise& v) { output(v, 0, tarv_op_t::NET_FILE, true); }, nullptr, 2,
       tarvCORRUPT_ARG_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen() = Seen();
    plan() = Plan();
    plan().inputs = 0;
    plan().outFile = c.outFile;
    plan().commonPart = c.part;
    auto op = streamOp(tarv_op_t::NET_FILE, false);
    const auto r = w.run(*op, {}, c.consumers);
    EXPECT_EQ(seen().outResult, c.result);
    EXPECT_EQ(seen().outKind, "none");
    EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR);
    EXPECT_NE(r.errorText.find(row_text(c.result)), std::string::npos) << r.errorText;
  }
}

}  // namespace
