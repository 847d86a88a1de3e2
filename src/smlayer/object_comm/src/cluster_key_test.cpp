// Tests of the cluster key and the handshake's messages: the key file (made
// private, refused when others may read it or when it holds anything but one
// key), the MAC, the proofs of the two sides, and a process that cannot start
// without its key.
#include "cluster_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "comm_errors.h"
#include "comm_test_util.h"
#include "handshake.h"
#include "w_endian.h"

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers compare the size or
// the text.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its mode is set. chmod then gives the exact mode, whatever the umask took away at
  // creation.
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(ClusterKey, AKeyFileIsPrivateAndHoldsOneRandomKey) {
  comm_register_errors();
  const std::string dir = comm_test::scratch_folder("tarv-keytest");
  const std::string a = dir + "/a.key", b = dir + "/b.key";
  ASSERT_FALSE(ClusterKey::create_file(a.c_str()).is_error());
  ASSERT_FALSE(ClusterKey::create_file(b.c_str()).is_error());
  struct stat st;
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = contents(a);
  ASSERT_EQ(text.size(), 65u);
  // Index 64 as the first character outside the set means that all 64 before it are small
  // hexadecimal digits.
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);
  EXPECT_EQ(text[64], '\n');
  EXPECT_NE(text, contents(b)) << "each key is drawn anew";
  // The second creation fails in open because the path exists, and the error comes back as fcOS;
  // the next check shows that the old key was left untouched.
  EXPECT_EQ(ClusterKey::create_file(a.c_str()).err_num(), fcOS) << "an existing file stays";
  EXPECT_EQ(contents(a), text);
  ClusterKey k;
  EXPECT_FALSE(k.load(a.c_str()).is_error());
  EXPECT_TRUE(k.loaded());
}

TEST(ClusterKey, AFileThatIsNotOneKeyOfItsOwnerAloneIsRefused) {
  comm_register_errors();
  const std::string dir = comm_test::scratch_folder("tarv-keytest");
  // The letter a is itself a hexadecimal digit, so this text is a valid key and the first two
  // cases can fail only because of their mode.
  const std::string good(64, 'a');
  const struct {
    const char* what;
    std::string text;
    mode_t mode;
    const char* says;
  } cases[] = {
      {"readable by its group", good + "\n", 0640, "mode 0600"},
      {"writable by others", good, 0602, "mode 0600"},
      {"63 digits", std::string(63, 'a') + "\n", 0600, "exactly one key"},
      {"65 digits", std::string(65, 'a'), 0600, "exactly one key"},
      {"a letter that is no digit", std::string(63, 'a') + "g\n", 0600, "exactly one key"},
      {"two lines", good + "\n" + good + "\n", 0600, "exactly one key"},
  };
  int n = 0;
  // The content cases fail at different points. 63 digits and a new line are 64 bytes, so the
  // length passes and the new line fails as a digit. 65 digits have the right length for a key
  // with its new line, but the last byte is not one. The two lines hold 130 bytes, of which load
  // reads 66 and refuses the count.
  for (const auto& c : cases) {
    const std::string path = dir + "/k" + std::to_string(n++);
    write_file(path, c.text, c.mode);
    ClusterKey k;
    // Captured anew for each case, so the text checked below comes from this load alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(k.load(path.c_str()).err_num(), ocommKEY) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
    // Every case's text has at least 63 letters a in a row, so a run of 20 in the message would
    // mean that file content had been printed.
    EXPECT_EQ(err.find(std::string(20, 'a')), std::string::npos) << "the key is never printed";
    EXPECT_FALSE(k.loaded());
  }
  ClusterKey k;
  testing::internal::CaptureStderr();
  EXPECT_EQ(k.load((dir + "/none").c_str()).err_num(), ocommKEY);
  // An empty path is refused before any open. Of these three refusals it is the one whose message
  // names OCOMM_KEY_FILE, which the last check looks for.
  EXPECT_EQ(k.load("").err_num(), ocommKEY);
  // A folder can be opened for reading, so it is the regular-file check on the descriptor that
  // refuses it.
  EXPECT_EQ(k.load(dir.c_str()).err_num(), ocommKEY) << "a folder";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("OCOMM_KEY_FILE"), std::string::npos);
}

TEST(ClusterKey, AProcessWithoutItsKeyDoesNotStart) {
  CommOptions o = comm_test::test_options();
  o.key_file.clear();
  // The marker is not null, so the last check proves that newCommSystem itself cleared the pointer
  // when it failed.
  CommSystem* cs = reinterpret_cast<CommSystem*>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CommSystem::newCommSystem(cs, o).err_num(), ocommKEY);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(cs, nullptr);
}

TEST(ClusterKey, TheMacIsHmacSha256OfThePartsInOrder) {
  uint8_t raw[ClusterKey::size];
  for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<uint8_t>(i);
  ClusterKey k;
  k.use(raw);
  uint8_t mac[ClusterKey::mac_size];
  // The lengths 5 and 7 leave out the terminating nulls, so the MAC covers exactly the 12 bytes of
  // "labelmessage".
  k.mac(reinterpret_cast<const uint8_t*>("label"), 5, reinterpret_cast<const uint8_t*>("message"),
        7, mac);
  // openssl dgst -sha256 -mac HMAC -macopt hexkey:000102...1f of "labelmessage"
  const uint8_t want[] = {0x5d, 0xef, 0x78, 0x5d, 0x8e, 0x02, 0xd1, 0xbb, 0x36, 0xca, 0x4e,
                          0xce, 0x99, 0x4a, 0xe4, 0xb9, 0x0c, 0x17, 0x19, 0x4e, 0x90, 0xd5,
                          0x10, 0x65, 0xa4, 0x78, 0x17, 0x12, 0x84, 0xab, 0xd7, 0x1c};
  EXPECT_TRUE(ClusterKey::same_mac(mac, want));
  // Changes only the lowest bit of the last byte, 0x1c to 0x1d, so the comparison must reach the
  // end of the 32 bytes to notice.
  mac[31] ^= 1;
  EXPECT_FALSE(ClusterKey::same_mac(mac, want));
}

TEST(Handshake, EachSideProvesTheKeyOverWhatBothSent) {
  comm_register_errors();
  uint8_t raw[ClusterKey::size] = {7};
  ClusterKey key, other;
  key.use(raw);
  // The second key differs from the first in one byte only.
  raw[0] = 8;
  other.use(raw);
  uint8_t nonce[handshake::nonce_size] = {1, 2, 3};
  uint8_t hello[handshake::hello_size];
  handshake::write_hello(TcpMepid(0x7f000001, 4000), nonce, hello);
  TcpMepid id;
  ASSERT_FALSE(handshake::read_hello(hello, id).is_error());
  EXPECT_TRUE(id == TcpMepid(0x7f000001, 4000));
  uint8_t head[handshake::challenge_head_size];
  // Gives the challenge a nonce different from the hello's, as the two sides would each send their
  // own.
  nonce[0] = 9;
  handshake::write_challenge_head(TcpMepid(0x7f000001, 4001), nonce, head);
  ASSERT_FALSE(handshake::read_challenge_id(head, id).is_error());
  EXPECT_TRUE(id == TcpMepid(0x7f000001, 4001));

  uint8_t acceptor[handshake::proof_size], connector[handshake::proof_size];
  // Both proofs use the same key, hello and head, and differ only in the side. The refusal of the
  // acceptor's proof as the connector's below therefore shows that the side is part of what is
  // proved.
  handshake::proof(key, handshake::side::acceptor, hello, head, acceptor);
  handshake::proof(key, handshake::side::connector, hello, head, connector);
  EXPECT_TRUE(handshake::proof_holds(key, handshake::side::acceptor, hello, head, acceptor));
  EXPECT_TRUE(handshake::proof_holds(key, handshake::side::connector, hello, head, connector));
  EXPECT_FALSE(handshake::proof_holds(key, handshake::side::connector, hello, head, acceptor))
      << "one side's proof is not the other's";
  EXPECT_FALSE(handshake::proof_holds(other, handshake::side::acceptor, hello, head, acceptor))
      << "another key proves nothing";
  hello[30] ^= 1;  // a nonce changed on the way
  EXPECT_FALSE(handshake::proof_holds(key, handshake::side::acceptor, hello, head, acceptor));
  // Flipping the same bit again restores the hello, so the last refusal can come only from the
  // changed head.
  hello[30] ^= 1;
  head[13] ^= 1;  // the acceptor's id changed on the way
  EXPECT_FALSE(handshake::proof_holds(key, handshake::side::acceptor, hello, head, acceptor));
}

TEST(Handshake, AHelloOfAnotherVersionOrWithoutATcpIdIsRefused) {
  comm_register_errors();
  uint8_t nonce[handshake::nonce_size] = {};
  uint8_t hello[handshake::hello_size];
  handshake::write_hello(TcpMepid(0x7f000001, 4000), nonce, hello);
  TcpMepid id;
  // Each step spoils one field of a hello that is otherwise valid. The version comes first, as
  // four big-endian bytes at offset 0.
  w_be::store32(hello, 2);
  EXPECT_EQ(handshake::read_hello(hello, id).err_num(), ocommREFUSED);
  // The right version is put back so that the next refusal comes from the kind alone.
  w_be::store32(hello, handshake::version);
  w_be::store32(hello + 8, 5);  // a local id's kind
  EXPECT_EQ(handshake::read_hello(hello, id).err_num(), ocommREFUSED);
  // Restores the TCP kind, leaving the length at offset 4 as the only wrong field.
  w_be::store32(hello + 8, 1);
  w_be::store32(hello + 4, 20);  // a TCP id that claims 20 bytes
  EXPECT_EQ(handshake::read_hello(hello, id).err_num(), ocommREFUSED);
}

}  // namespace
