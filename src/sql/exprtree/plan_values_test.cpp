// Numbers of plan text: readPlanNumber reads what the stream's own integer
// extraction reads, leaves the same rest and state, in place from a buffer
// that holds the number and through one that shows a byte at a time.
#include "plan_values.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

namespace {

// A stream buffer that shows its text one byte at a time.
class bytewise_buf : public std::streambuf {
 public:
  explicit bytewise_buf(std::string t) : text(std::move(t)) {}

 protected:
  int_type underflow() override {
    if (at >= text.size()) return traits_type::eof();
    char* b = text.data() + at++;
    setg(b, b, b + 1);
    return traits_type::to_int_type(*b);
  }

 private:
  std::string text;
  std::size_t at = 0;
};

struct Read {
  bool ok;
  long value;
  std::ios_base::iostate state;
  std::string rest;
  bool operator==(const Read&) const = default;
};

template <typename Get>
Read readWith(std::istream& in, Get get) {
  Read r{};
  r.ok = get(in, r.value);
  if (!r.ok) r.value = 0;
  r.state = in.rdstate();
  in.clear();
  r.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

TEST(ReadPlanNumber, ReadsAsTheStreamsExtraction) {
  const std::string texts[] = {
      "0 ",
      "-5 x",
      "+5\n",
      "  \t12x",
      "12",
      "007 ",
      "",
      "   ",
      "-",
      "- 1",
      "x",
      "--1",
      "123456789012345678 ",
      "123456789012345678",
      "1234567890123456789 ",
      "9223372036854775807 ",
      "9223372036854775808 ",
      "-9223372036854775808 ",
      "-9223372036854775809 ",
      "99999999999999999999999 rest",
      "2attribute",
  };
  const auto extract = [](std::istream& in, long& v) { return static_cast<bool>(in >> v); };
  for (const std::string& t : texts) {
    SCOPED_TRACE("'" + t + "'");
    std::istringstream a(t);
    const Read want = readWith(a, extract);
    std::istringstream held(t);
    EXPECT_EQ(readWith(held, readPlanNumber), want);
    bytewise_buf bytes(t);
    std::istream piecewise(&bytes);
    EXPECT_EQ(readWith(piecewise, readPlanNumber), want);
  }
}

TEST(ReadPlanNumber, AStreamThatIsNotGoodIsFailed) {
  std::istringstream in("12 ");
  in.setstate(std::ios_base::eofbit);
  long v = 7;
  EXPECT_FALSE(readPlanNumber(in, v));
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(v, 7);
}

}  // namespace
