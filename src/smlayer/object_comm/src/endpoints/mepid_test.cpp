// Tests of endpoint ids: text forms printed and read back, the reader's
// refusals (bad text, nesting, counts), equality and hashing of every kind.
#include "mepid.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "comm_errors.h"
#include "comm_test_util.h"

namespace {

class MepidTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, not before each test.
  static void SetUpTestSuite() { ASSERT_TRUE(comm_register_errors()); }
};

// Takes the base class, so one helper prints ids of different kinds, each in its own form.
std::string text(const Mepid& id) {
  std::ostringstream o;
  o << id;
  return o.str();
}

// Reads one id from the start of s and ignores what follows it. The reset deletes the id that out
// held before, so a loop can reuse one holder; a refused text leaves it empty when the reader
// hands back null.
w_rc_t scan(const std::string& s, std::unique_ptr<Mepid>& out) {
  std::istringstream in(s);
  Mepid* id = nullptr;
  w_rc_t rc = Mepid::scan(in, id);
  out.reset(id);
  return rc;
}

using comm_test::port_spec;

TEST_F(MepidTest, TextFormsOfEveryKind) {
  EXPECT_EQ(text(TcpMepid(0x7f000001, 4000)), "[tcp:0x7f000001:4000]");
  EXPECT_EQ(text(TcpMepid(0, 5)), "[tcp:0:5]") << "%#lx writes a bare 0";
  EXPECT_EQ(text(TcpMepid()), "[tcp:0xffffffff:0]");
  EXPECT_EQ(text(LocalMepid(0x10u, 3)), "[local:0x10:3]");
  auto spec = port_spec(0xabc, 7, 0x0a000001, 80);
  EXPECT_EQ(text(*spec), "[spec(2)[local:0xabc:7][tcp:0xa000001:80]]");
  // The TcpMepid is a temporary that is gone after this statement, so the text printed next has to
  // come from the node id's own copy.
  NodeMepid node(TcpMepid(0x0a000001, 80), nullptr);
  EXPECT_EQ(text(node), "[node:[tcp:0xa000001:80]]");
  Mepid* remote = nullptr;
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(remote, *spec).is_error());
  std::unique_ptr<Mepid> hold(remote);
  // A remote id prints its TCP part first, although the spec lists the local id first.
  EXPECT_EQ(text(*remote), "[remote:[tcp:0xa000001:80]:[local:0xabc:7]]");
}

TEST_F(MepidTest, PrintedTextsReadBackEqual) {
  // 0xdeadbeef does not fit a signed 32-bit number and 65535 is the highest port, so a reader that
  // lost the top bit of either would fail here.
  auto spec = port_spec(0xdeadbeef, 42, 0xc0a80102, 65535);
  std::unique_ptr<Mepid> back;
  ASSERT_FALSE(scan(text(*spec), back).is_error());
  ASSERT_NE(back->isSpec(), nullptr);
  EXPECT_TRUE(*back == *spec);
  // A spec built by the reader owns its members, so deleting the spec frees the ids read with it.
  EXPECT_TRUE(back->isSpec()->isMine());
  EXPECT_EQ(back->isSpec()->max(), 6u) << "room for the count + 4";

  // These cover the edges of the address range: 0, which prints without the 0x prefix, and
  // 0xffffffff, which the default TcpMepid also has.
  const Mepid* ids[] = {new TcpMepid(0, 1), new LocalMepid(0u, 0), new TcpMepid(0xffffffff, 0)};
  for (const Mepid* id : ids) {
    std::unique_ptr<const Mepid> own(id);
    ASSERT_FALSE(scan(text(*id), back).is_error()) << text(*id);
    EXPECT_TRUE(*back == *id) << text(*id);
  }
}

TEST_F(MepidTest, TextsWrittenOtherwiseReadToTheSameId) {
  // The address is hexadecimal with or without a prefix, so the leading 0 in 07f000001 does not
  // make it octal. Blanks after a colon, an upper-case 0X and a plus sign before the port are
  // accepted too.
  const char* forms[] = {"[tcp:0x7f000001:4000]", "[tcp:07f000001:4000]", "[tcp:7f000001:4000]",
                         "[tcp:0X7F000001: 4000]", "[tcp: 0x7f000001:+4000]"};
  TcpMepid want(0x7f000001, 4000);
  for (const char* f : forms) {
    std::unique_ptr<Mepid> id;
    ASSERT_FALSE(scan(f, id).is_error()) << f;
    EXPECT_TRUE(*id == want) << f;
  }
}

TEST_F(MepidTest, ScanReadsOneIdAndLeavesTheRest) {
  // The reader must stop right after the closing bracket: the second id starts at the very next
  // character, and the blank before "tail" has to survive.
  std::istringstream in("[local:0x5:9][tcp:0x1:2] tail");
  Mepid* a = nullptr;
  Mepid* b = nullptr;
  ASSERT_FALSE(Mepid::scan(in, a).is_error());
  ASSERT_FALSE(Mepid::scan(in, b).is_error());
  std::unique_ptr<Mepid> ha(a), hb(b);
  EXPECT_TRUE(*a == LocalMepid(5u, 9));
  EXPECT_TRUE(*b == TcpMepid(1, 2));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, " tail");
}

TEST_F(MepidTest, BadTextsAreUnreadable) {
  const std::string long_keyword = "[" + std::string(144, 'x') + ":1:2]";
  // Besides missing brackets and unknown keywords, the list holds values just out of range (a port
  // of 70000, an address of 0x100000000), a spec whose count exceeds its members, a blank between
  // count and member, and a node id as a member, which can be printed but not read.
  const char* bad[] = {
      "",
      "tcp:1:2]",
      "[:1:2]",
      "[x:1:2]",
      "[tcp:1:2",
      "[tcp:zz:1]",
      "[tcp:1:70000]",
      "[tcp:1:-1]",
      "[tcp:0x100000000:1]",
      "[tcpx:1:2]",
      "[local:1:2",
      "[local:1]",
      "[spec(-1)]",
      "[spec(2)[tcp:0:1]]",
      "[spec(1)[tcp:0:1]",
      "[spec(1)[tcp:0:1]x",
      "[spec(1) [tcp:0:1]]",
      "[spec(5000)]",
      "[spec(1)[node:[tcp:0:1]]]",
  };
  for (const char* b : bad) {
    std::unique_ptr<Mepid> id;
    w_rc_t rc = scan(b, id);
    EXPECT_EQ(rc.err_num(), ocommUNREADABLE) << '"' << b << '"';
    // A refused text must give no id, even when some members were read before the error, as in the
    // spec texts that break off late.
    EXPECT_EQ(id, nullptr) << b;
  }
  std::unique_ptr<Mepid> id;
  EXPECT_EQ(scan(long_keyword, id).err_num(), ocommUNREADABLE);
  // A spec's keyword runs into its first member up to the first ':'.
  std::string deep = "[spec(1)[spec(1)[spec(1)[spec(1)";
  // The brackets balance and the padded count still has the value 1, so what sets this text apart
  // is the length of the run before the first ':'.
  deep +=
      "[spec(000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000001)[tcp:1:2]]]]]]";
  EXPECT_EQ(scan(deep, id).err_num(), ocommUNREADABLE);
}

// Nesting depth is bounded so that hostile text cannot exhaust a thread stack.
TEST_F(MepidTest, NestedSpecsAreReadUpToTheBound) {
  // nested(2) gives "[spec(1)[spec(1)[tcp:0x1:2]]]". The innermost id is written as it would be
  // printed, so the text read back can be compared directly.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "[spec(1)";
    s += "[tcp:0x1:2]";
    for (int i = 0; i < depth; ++i) s += "]";
    return s;
  };
  std::unique_ptr<Mepid> id;
  ASSERT_FALSE(scan(nested(Mepid::max_nesting), id).is_error());
  EXPECT_EQ(text(*id), nested(Mepid::max_nesting));
  // One level past the bound is refused, and so is a depth of 100000 below, where a reader that
  // first descended to the bottom could run out of stack.
  EXPECT_EQ(scan(nested(Mepid::max_nesting + 1), id).err_num(), ocommUNREADABLE);
  EXPECT_EQ(scan(nested(100000), id).err_num(), ocommUNREADABLE);
}

TEST_F(MepidTest, KindReadersTakeOnlyTheirKind) {
  struct Case {
    // One pointer type fits the readers of the different kinds because they share a signature.
    w_rc_t (*reader)(std::istream&, Mepid*&);
    const char* good;
    const char* other;
  } cases[] = {
      {&TcpMepid::scan, "[tcp:0x1:2]", "[local:0x1:2]"},
      {&LocalMepid::scan, "[local:0x1:2]", "[tcp:0x1:2]"},
      {&MepidSpec::scan, "[spec(0)]", "[tcp:0x1:2]"},
  };
  for (const Case& c : cases) {
    std::istringstream good(c.good), other(c.other);
    Mepid* id = nullptr;
    ASSERT_FALSE(c.reader(good, id).is_error()) << c.good;
    EXPECT_EQ(text(*id), c.good);
    delete id;
    // id still holds the deleted pointer here, so the null check after it shows that the reader
    // clears its result on failure.
    EXPECT_EQ(c.reader(other, id).err_num(), ocommUNREADABLE) << c.other;
    EXPECT_EQ(id, nullptr);
  }
}

TEST_F(MepidTest, GetTypeFindsMembersOfASpec) {
  auto spec = port_spec(1, 2, 3, 4);
  ASSERT_NE(spec->get_type(Mepid::LOCAL), nullptr);
  EXPECT_TRUE(*spec->get_type(Mepid::LOCAL) == LocalMepid(1u, 2));
  EXPECT_TRUE(*spec->get_type(Mepid::IP_TCP) == TcpMepid(3, 4));
  EXPECT_EQ(spec->get_type(Mepid::SPEC), nullptr) << "the MepidSpec's members, not the MepidSpec";
  TcpMepid tcp(3, 4);
  EXPECT_EQ(tcp.get_type(Mepid::LOCAL), nullptr);
  // A single id answers for its own kind with itself and for another kind with null; a spec,
  // above, answers with a matching member.
  EXPECT_EQ(tcp.get_type(Mepid::IP_TCP), &tcp);
}

TEST_F(MepidTest, SpecEqualityIsOrderSensitive) {
  auto a = port_spec(1, 2, 3, 4);
  // Holds the same two members as a, in the opposite order.
  MepidSpec b(4);
  b.setMine(true);
  ASSERT_FALSE(b.add(new TcpMepid(3, 4)).is_error());
  ASSERT_FALSE(b.add(new LocalMepid(1u, 2)).is_error());
  EXPECT_FALSE(*a == b);
  EXPECT_TRUE(*a != b);
  auto c = port_spec(1, 2, 3, 4);
  EXPECT_TRUE(*a == *c);
  // Differs from a in the second number of the local id alone, so equality must look inside the
  // members.
  EXPECT_FALSE(*a == *port_spec(1, 3, 3, 4));
}

TEST_F(MepidTest, KindsNeverEqualOtherKinds) {
  TcpMepid tcp(5, 5);
  LocalMepid local(5u, 5);
  NodeMepid node(tcp, nullptr);
  // Through the base, as the table compares them.
  const Mepid &t = tcp, &l = local, &n = node;
  // Both directions are checked, because the left operand decides which kind's comparison runs.
  EXPECT_FALSE(t == l);
  EXPECT_FALSE(l == t);
  EXPECT_FALSE(n == t);
  EXPECT_TRUE(node == NodeMepid(TcpMepid(5, 5), nullptr));
  EXPECT_FALSE(node == NodeMepid(TcpMepid(5, 6), nullptr));
  // A node id hashes like the TCP id inside it, so in a hash table only the comparison keeps the
  // two apart.
  EXPECT_EQ(node.hash(), tcp.hash());
  EXPECT_EQ(tcp.hash(), 5u);
  EXPECT_EQ(local.hash(), 5u);
  EXPECT_FALSE(tcp.publish());
  EXPECT_TRUE(local.publish());
}

TEST_F(MepidTest, RemoteIdsFromDifferentSpecsAreEqual) {
  auto s1 = port_spec(0x100, 1, 0x0a000001, 7000);
  auto s2 = port_spec(0x100, 1, 0x0a000001, 7000);
  auto s3 = port_spec(0x100, 2, 0x0a000001, 7000);
  Mepid *r1, *r2, *r3;
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(r1, *s1).is_error());
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(r2, *s2).is_error());
  ASSERT_FALSE(RemoteMepid::newRemoteMepid(r3, *s3).is_error());
  std::unique_ptr<Mepid> h1(r1), h2(r2), h3(r3);
  EXPECT_TRUE(*r1 == *r2);
  EXPECT_EQ(r1->hash(), r2->hash());
  // The hash is the TCP port plus the local id's hash: 7000 + 256 = 7256.
  EXPECT_EQ(r1->hash(), 7000u + 0x100u);
  // s3 differs from s1 only in the second number of its local id, which is enough to make the
  // remote ids unequal.
  EXPECT_FALSE(*r1 == *r3);
}

TEST_F(MepidTest, DerivedIdsNeedTheirMembers) {
  MepidSpec only_local(4);
  only_local.setMine(true);
  ASSERT_FALSE(only_local.add(new LocalMepid(1u, 1)).is_error());
  // A non-null junk value that is not followed; it shows below that a failed call sets the result
  // to null.
  Mepid* out = reinterpret_cast<Mepid*>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(NodeMepid::newNodeMepid(out, only_local).err_num(), ocommBADREMOTE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RemoteMepid::newRemoteMepid(out, only_local).err_num(), ocommBADREMOTE);
  MepidSpec none(4);
  EXPECT_EQ(RemoteMepid::newRemoteMepid(out, none).err_num(), ocommBADREMOTE);
  // The empty spec accounts for the last two lines: the check for the local id still runs after
  // the TCP id was found missing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "NodeMepid():  tcp id missing!\n"
            "RemoteMepid():  tcp id missing!\n"
            "RemoteMepid():  tcp id missing!\n"
            "RemoteMepid():  local id misssing!\n");

  auto spec = port_spec(1, 1, 9, 9);
  ASSERT_FALSE(NodeMepid::newNodeMepid(out, *spec).is_error());
  std::unique_ptr<Mepid> node(out);
  ASSERT_NE(node->isNode(), nullptr);
  EXPECT_TRUE(node->isNode()->id() == TcpMepid(9, 9));
  EXPECT_NE(&node->isNode()->id(), spec->get_type(Mepid::IP_TCP)) << "the TCP id is copied";
}

TEST_F(MepidTest, SpecPlacesAndCapacity) {
  MepidSpec spec(10);
  spec.setMine(true);
  // Setting place 5 of an empty spec makes the count 6, the highest used place plus one; places 0
  // to 4 stay null.
  ASSERT_FALSE(spec.set(5, new TcpMepid(1, 1)).is_error());
  EXPECT_EQ(spec.count(), 6u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(spec.get(0), nullptr);
  EXPECT_EQ(spec.get(6), nullptr);
  // An empty place inside the count gives null silently, while a place past the count also prints
  // a message. The exact match shows that get(0) printed nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MepidSpec::get(6) too big 6 items.\n");
  EXPECT_EQ(text(spec), "[spec(6)[][][][][][tcp:0x1:1]]") << "empty places print as []";
  TcpMepid refused(1, 1);
  testing::internal::CaptureStderr();
  // Places run from 0 to 9 for a maximum of 10. The refused id lives on the stack, so an owning
  // spec that kept it after the error would later delete memory that did not come from new.
  EXPECT_EQ(spec.set(10, &refused).err_num(), ocommTOOSMALL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MepidSpec::set(10) too big 10 max!\n");

  // This spec was not made the owner of its members, which is why ids on the stack can be added to
  // it.
  MepidSpec one(1);
  TcpMepid a(1, 1), b(2, 2);
  ASSERT_FALSE(one.add(&a).is_error());
  testing::internal::CaptureStderr();
  EXPECT_EQ(one.add(&b).err_num(), ocommTOOSMALL);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("overflow!"), std::string::npos);
  one.clear();  // not owning: forgets without deleting
  EXPECT_EQ(one.count(), 0u);
}

TEST_F(MepidTest, TcpIdsOrderByAddressThenPort) {
  // The last two rows compare numbers whose bytes mislead: stored low byte first, 0x01000000
  // begins with 00 and 0x00ffffff with ff, so a bytewise comparison would order them the wrong
  // way. The equal pair checks that an id is not less than itself.
  struct Case {
    TcpMepid a, b;
    bool less;
  } cases[] = {
      {TcpMepid(0x0a000001, 9), TcpMepid(0x0a000002, 1), true},
      {TcpMepid(0x0a000002, 1), TcpMepid(0x0a000001, 9), false},
      {TcpMepid(0x7f000001, 1), TcpMepid(0x7f000001, 2), true},
      {TcpMepid(0x7f000001, 2), TcpMepid(0x7f000001, 2), false},
      {TcpMepid(0x01000000, 0), TcpMepid(0x00ffffff, 0), false},
      {TcpMepid(0x7f000001, 0x0100), TcpMepid(0x7f000001, 0x00ff), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a < c.b, c.less) << text(c.a) << " < " << text(c.b);
}

TEST_F(MepidTest, SocketAddressesConvertBothWays) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7f000001);
  sa.sin_port = htons(4321);
  TcpMepid id(&sa);
  // The id gives address and port in host byte order, so they compare with plain numbers;
  // conversion to network order happens in to_sockaddr.
  EXPECT_EQ(id.address(), 0x7f000001u);
  EXPECT_EQ(id.port(), 4321);
  sockaddr_in back;
  id.to_sockaddr(back);
  EXPECT_EQ(back.sin_addr.s_addr, sa.sin_addr.s_addr);
  EXPECT_EQ(back.sin_port, sa.sin_port);
  EXPECT_TRUE(TcpMepid(id.in_address(), 4321) == id);
}

}  // namespace
