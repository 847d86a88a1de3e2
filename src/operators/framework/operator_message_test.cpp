// The common part of an operator message and the statistics reply: the
// counts per node written for inputs and consumers, the exact bytes of one
// message, what a data server reads back, every kind of damaged message
// refused while the process lives, and the sum of the instances' replies
// handed to the session.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_desc.h"
#include "error_table.h"
#include "framework/real_operator.h"
#include "probe_operators.h"
#include "session_fakes.h"
#include "valise.h"
#include "w_endian.h"

namespace {

using operators_testing::FixedPort;
using operators_testing::placementOf;
using operators_testing::ProbeOperator;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const Valise& v) { return Bytes(v.data(), v.data() + v.size()); }

// Big-endian words as bytes.
Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes b;
  for (uint32_t w : ws) {
    uint8_t x[4];
    w_be::store32(x, w);
    b.insert(b.end(), x, x + 4);
  }
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class OperatorMessage : public testing::Test {
 protected:
  // An operator with no input of the given code whose consumer runs on the
  // given disks.
  static ProbeOperator* consumerOf(const Placement& consumer) {
    auto* op = new ProbeOperator(tarv_op_t::SELECT, 0);
    op->setOutputInfo(SplitPolicy(), consumer, false);
    return op;
  }
  // The block of per-node counts at the start of v's unread bytes.
  static std::vector<uint32_t> counts(Valise& v) {
    const void* p = nullptr;
    uint32_t n = 0;
    v.unpackAPointer(p, n);
    std::vector<uint32_t> out(n / 4);
    for (uint32_t i = 0; i < n / 4; ++i)
      out[i] = w_be::load32(static_cast<const uint8_t*>(p) + 4 * i);
    return out;
  }
  // A statistics reply as a data server writes it.
  static Bytes reply(int32_t tuples, int32_t bytes) {
    ProbeOperator instance;
    instance.outputStats._objCnt = tuples;
    instance.outputStats._bytesLoaded = bytes;
    Valise v;
    EXPECT_EQ(instance.end(v), 0);
    return bytesOf(v);
  }
  static int collect(RealOperator& op, const Bytes& b, bool last = true) {
    Valise in(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    return op.collectStats(in, last);
  }

  FixedPort port{3, 6};
  ClusterPortScope scope{port};
};

TEST_F(OperatorMessage, ConsumerTotalsAreRunningSumsOverTheNodes) {
  std::unique_ptr<ProbeOperator> op(consumerOf(placementOf({{0, 1}, {}, {0, 1, 2}})));
  Valise v;
  ASSERT_EQ(op->packAdditionalInfo(v), 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  RealOperator::OutputDesc out;
  ASSERT_EQ(RealOperator::unpackOutputDesc(in, out), 0);
  EXPECT_EQ(out.consumerTotals, (std::vector<uint32_t>{2, 2, 5}));
  EXPECT_EQ(out.fileType, tarv_op_t::NET_FILE);
}

TEST_F(OperatorMessage, ProducerCountsFollowTheInputsConsumerSplit) {
  struct Case {
    tarv_op_t::part_flag_t split;
    std::vector<uint32_t> producers;
  };
  // The input runs 2 instances on node 0, none on node 1, 3 on node 2.
  const Case cases[] = {
      {tarv_op_t::SELF_RR, {2, 0, 3}},
      {tarv_op_t::SELF_HASH, {2, 0, 3}},
      {tarv_op_t::ONE2ONE, {1, 1, 1}},
      {tarv_op_t::HASH, {5, 5, 5}},
      {tarv_op_t::RR, {5, 5, 5}},
      {tarv_op_t::REPLICATE, {5, 5, 5}},
      {tarv_op_t::DONT_CARE_PARTITIONING, {5, 5, 5}},
  };
  for (const Case& c : cases) {
    auto* input = new ProbeOperator(tarv_op_t::SCAN, 0);
    input->placement = placementOf({{0, 1}, {}, {4, 5, 6}});
    SplitPolicy split;
    split.code = c.split;
    input->setOutputInfo(split, Placement(), false);
    ProbeOperator op(tarv_op_t::SELECT, 1);
    ASSERT_EQ(op.init(input, nullptr), 0);
    Valise v;
    ASSERT_EQ(op.packAdditionalInfo(v), 0);
    Valise in(v.data(), v.size(), Valise::Source::received);
    RealOperator::InputDesc desc;
    ASSERT_EQ(RealOperator::unpackInputDesc(in, desc), 0);
    EXPECT_EQ(desc.producers, c.producers) << tarv_op_t::partFlag(c.split);
    EXPECT_EQ(desc.instances, 5u);
    EXPECT_EQ(desc.fileType, tarv_op_t::NET_FILE);
  }
}

TEST_F(OperatorMessage, OnlyThePresentInputsAreDescribed) {
  const auto firstWord = [](RealOperator& op) {
    Valise v;
    EXPECT_EQ(op.packAdditionalInfo(v), 0);
    return w_be::load32(v.data());
  };
  ProbeOperator none(tarv_op_t::SELECT, 0);
  none.tempOutput = true;
  EXPECT_EQ(firstWord(none), 0x01000000u) << "no input: the flag comes first";

  auto* second = new ProbeOperator(tarv_op_t::SCAN, 0);
  second->placement = placementOf({{0}, {0}, {}});
  second->outFileType = tarv_op_t::DISK_FILE;
  ProbeOperator onlySecond(tarv_op_t::SELECT, 1);
  ASSERT_EQ(onlySecond.setInput(1, second), 0);
  Valise v;
  ASSERT_EQ(onlySecond.packAdditionalInfo(v), 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  RealOperator::CommonPart part;
  ASSERT_EQ(onlySecond.unpackCommonPart(in, part), 0);
  EXPECT_EQ(part.inputs[0].fileType, tarv_op_t::DISK_FILE);
  EXPECT_EQ(part.inputs[0].instances, 2u);
  EXPECT_EQ(in.remaining(), 0u);
}

// One input on two nodes, hash split towards this operator; a temporary
// output to disk, the default consumer split, a consumer of 1 + 2
// instances, and three grants.
std::unique_ptr<ProbeOperator> goldenOperator() {
  auto* input = new ProbeOperator(tarv_op_t::SCAN, 0);
  input->placement = placementOf({{0}, {2, 3}});
  SplitPolicy hash;
  hash.code = tarv_op_t::HASH;
  input->setOutputInfo(hash, Placement(), false);
  auto op = std::make_unique<ProbeOperator>(tarv_op_t::SELECT, 1);
  EXPECT_EQ(op->init(input, nullptr), 0);
  op->tempOutput = true;
  op->setOutputInfo(SplitPolicy(), placementOf({{1}, {0, 5}}), true);
  op->predGrant = {MemAlloc::MAX, 7};
  op->projGrant = {MemAlloc::MIN, 0};
  op->opGrant = {MemAlloc::HYBRID, 300};
  return op;
}

TEST_F(OperatorMessage, GoldenBytesOfTheCommonPart) {
  port.nodes = 2;
  const std::unique_ptr<ProbeOperator> op = goldenOperator();
  Valise v;
  ASSERT_EQ(op->packAdditionalInfo(v), 0);
  // The default split: code 13, an expression of the empty name (its NUL
  // in a block) and kind 0, a grid of 0 rows, 0 columns, tiles 0 x 0 over
  // the null two-dimensional universe (low corner the largest int, high
  // corner the smallest).
  const Bytes split =
      words({13, 1, 0, 0, 0, 0, 0, 0, 2, 16, 0x7fffffff, 0x7fffffff, 0x80000000, 0x80000000});
  const Bytes want = words({0, 8, 3, 3, 3})                   // input 0: NET_FILE, 3 and 3, 3
                     + words({0x01000000, 1})                 // temporary, DISK_FILE
                     + split                                  //
                     + words({8, 1, 3})                       // consumer totals 1, 3
                     + words({8, 1, 7, 8, 0, 0, 8, 2, 300});  // grants
  EXPECT_EQ(bytesOf(v), want);
}

TEST_F(OperatorMessage, ADataServerReadsBackWhatWasWritten) {
  const std::unique_ptr<ProbeOperator> op = goldenOperator();
  Valise v;
  ASSERT_EQ(op->packAdditionalInfo(v), 0);
  Valise in(v.data(), v.size(), Valise::Source::received);
  ProbeOperator instance;  // rebuilt empty, as the factory makes it
  RealOperator::CommonPart part;
  ASSERT_EQ(instance.unpackCommonPart(in, part), 0);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(part.numInputs, 1);
  EXPECT_EQ(part.inputs[0].producers, (std::vector<uint32_t>{3, 3, 3}));
  EXPECT_TRUE(part.output.temporary);
  EXPECT_EQ(part.output.fileType, tarv_op_t::DISK_FILE);
  EXPECT_EQ(part.output.split.code, tarv_op_t::DONT_CARE_PARTITIONING);
  EXPECT_EQ(part.output.consumerTotals, (std::vector<uint32_t>{1, 3, 3}));
  ASSERT_NE(instance.receivedOpGrant(), nullptr);
  EXPECT_EQ(instance.receivedPredGrant()->allocation, MemAlloc::MAX);
  EXPECT_EQ(instance.receivedPredGrant()->memAmount, 7u);
  EXPECT_EQ(instance.receivedProjGrant()->allocation, MemAlloc::MIN);
  EXPECT_EQ(instance.receivedOpGrant()->allocation, MemAlloc::HYBRID);
  EXPECT_EQ(instance.receivedOpGrant()->memAmount, 300u);
}

TEST_F(OperatorMessage, DamagedMessagesAreRefusedNeverFatal) {
  const std::unique_ptr<ProbeOperator> op = goldenOperator();
  Valise good;
  ASSERT_EQ(op->packAdditionalInfo(good), 0);
  const Bytes message = bytesOf(good);
  const auto read = [](const Bytes& b) {
    Valise in(b.data(), static_cast<uint32_t>(b.size()), Valise::Source::received);
    ProbeOperator instance;
    RealOperator::CommonPart part;
    return instance.unpackCommonPart(in, part);
  };
  ASSERT_EQ(read(message), 0);
  // Every message cut short.
  for (size_t n = 0; n < message.size(); ++n)
    EXPECT_EQ(read(Bytes(message.begin(), message.begin() + n)), tarvCORRUPT_ARG_DATA) << n;

  // One word replaced. The words of the three-node message: 0 the input's
  // file type, 1 its block's length, 2 to 4 the producers, 5 the instance
  // count, 6 the flag, 7 the output file type, then the split (its code,
  // the expression's name as a block of 2 words, its kind, 4 grid words,
  // the universe's dimension, its block of 5 words), the totals' block and
  // the three grants.
  struct Patch {
    const char* what;
    size_t word;
    uint32_t value;
  };
  const size_t split = 8;
  const size_t totals = split + 14;
  const size_t grants = totals + 4;
  const Patch patches[] = {
      {"an input file type of 7", 0, 7},
      {"a producer block of two nodes", 1, 8},
      {"a producer block beyond the message", 1, 0x7ffffff0},
      {"a negative instance count", 5, 0xffffffff},
      {"a flag byte of 2", 6, 0x02000000},
      {"an output file type of 3", 7, 3},
      {"a split code of 99", split, 99},
      {"a split expression name beyond the message", split + 1, 0x7ffffff0},
      {"a split expression of kind 9", split + 3, 9},
      {"a universe of one dimension", split + 9, 8},
      {"consumer totals of four nodes", totals, 16},
      {"consumer totals that fall", totals + 2, 0},
      {"a grant of 7 bytes", grants, 7},
      {"a grant of the kind 3", grants + 1, 3},
  };
  ASSERT_EQ(message.size(), 4 * (grants + 9));
  for (const Patch& p : patches) {
    Bytes b = message;
    w_be::store32(b.data() + 4 * p.word, p.value);
    EXPECT_EQ(read(b), tarvCORRUPT_ARG_DATA) << p.what;
  }
}

TEST_F(OperatorMessage, NamesLongerThan79CharactersAreRefused) {
  const std::string fits(79, 'n'), over(80, 'n');
  for (const std::string* s : {&fits, &over}) {
    Valise v;
    v.packAString(s->c_str());
    v.packAString(nullptr);
    Valise in(v.data(), v.size(), Valise::Source::received);
    char_array_t name;
    const int e = RealOperator::unpackName(in, name);
    if (s == &fits) {
      EXPECT_EQ(e, 0);
      EXPECT_EQ(std::string(name.data), fits);
      ASSERT_EQ(RealOperator::unpackName(in, name), 0);
      EXPECT_STREQ(name.data, "") << "a null string is the empty name";
    } else {
      EXPECT_EQ(e, tarvCORRUPT_ARG_DATA);
      EXPECT_STREQ(name.data, "");
    }
  }
}

TEST_F(OperatorMessage, TheReplyIsTheCodeAndAnEightByteBlock) {
  EXPECT_EQ(reply(5, 100), words({tarv_op_t::SELECT, 8, 5, 100}));
  EXPECT_EQ(reply(-1, 0x7fffffff), words({tarv_op_t::SELECT, 8, 0xffffffff, 0x7fffffff}));
}

TEST_F(OperatorMessage, RepliesAreSummedAndTheEntryHandedOverAfterTheLast) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    ProbeOperator op;
    op.placement = placementOf({{0, 1, 2}});
    stats_entry_t* entry = op.statsEntry();
    ASSERT_EQ(collect(op, reply(5, 100)), 0);
    ASSERT_EQ(collect(op, reply(7, 10)), 0);
    EXPECT_TRUE(session.stats_queue.empty()) << "two of three replies";
    ASSERT_EQ(collect(op, reply(0, 0)), 0);
    ASSERT_EQ(session.stats_queue.size(), 1u);
    EXPECT_EQ(session.stats_queue.back(), entry);
    EXPECT_EQ(entry->updateStats._objCnt, 12);
    EXPECT_EQ(entry->updateStats._bytesLoaded, 110);
    EXPECT_EQ(op.statsEntry(), nullptr) << "the queue owns the entry now";
    // A fourth reply is refused, and the process lives on.
    EXPECT_EQ(collect(op, reply(1, 1)), tarvCORRUPT_ARG_DATA);
    EXPECT_EQ(entry->updateStats._objCnt, 12);
  });
}

TEST_F(OperatorMessage, WithoutTheFlagOnTheLastReplyTheOperatorKeepsItsEntry) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    ProbeOperator op;
    op.placement = placementOf({{0, 1}});
    ASSERT_EQ(collect(op, reply(1, 2), true), 0);
    ASSERT_EQ(collect(op, reply(3, 4), false), 0);
    EXPECT_TRUE(session.stats_queue.empty());
    ASSERT_NE(op.statsEntry(), nullptr);
    EXPECT_EQ(op.statsEntry()->updateStats._objCnt, 4);
  });
}

TEST_F(OperatorMessage, DamagedRepliesAreRefusedAndSumNothing) {
  ProbeOperator op;
  op.placement = placementOf({{0, 1, 2}});
  const Bytes good = reply(9, 9);
  const Bytes damaged[] = {
      Bytes(good.begin(), good.begin() + 10),  // cut inside the block
      words({tarv_op_t::SELECT, 4, 1}),        // a block of 4 bytes
      words({tarv_op_t::SELECT, 0x10000}),     // a block beyond the reply
      Bytes(),
  };
  for (const Bytes& b : damaged) EXPECT_EQ(collect(op, b), tarvCORRUPT_ARG_DATA);
  EXPECT_EQ(op.statsEntry()->updateStats._objCnt, 0);
}

TEST_F(OperatorMessage, SumsStayWithin32Bits) {
  ProbeOperator op;
  op.placement = placementOf({{0, 1}});
  ASSERT_EQ(collect(op, reply(0x7ffffff0, -0x7ffffff0), false), 0);
  ASSERT_EQ(collect(op, reply(0x100, -0x100), false), 0);
  EXPECT_EQ(op.statsEntry()->updateStats._objCnt, 0x7fffffff);
  EXPECT_EQ(op.statsEntry()->updateStats._bytesLoaded, -0x7fffffff - 1);
}

}  // namespace
