// Tests of the character streams: lent and windowed reading forwards and
// backwards over a 5000-character stand-in, repositioning, the writer's
// emptying, transfers, finishing once, and values that stop delivering.
#include "adt_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "char_values.h"
#include "standard_fixture.h"
#include "string_adt.h"

namespace {

using Calls = std::vector<WindowedText::Call>;

// 5000 characters that differ from their neighbours.
std::string text5000() {
  std::string s;
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>('a' + i % 23));
  return s;
}

class Streams : public StandardTest {};

TEST_F(Streams, ALentValueIsReadWithoutLoading) {
  WindowedText v("hello");
  v.lend = true;
  AdtIStream in(v);
  std::string got;
  char c;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(in.Get(c));
    got += c;
  }
  EXPECT_EQ(got, "hello");
  EXPECT_FALSE(in.Get(c));
  EXPECT_TRUE(in.IsDone());
  EXPECT_FALSE(in.GetPosition().valid);
  EXPECT_TRUE(v.reads.empty());

  // A STRING lends its text the same way.
  StringAdt s("hello");
  AdtIStream sin(s);
  EXPECT_FALSE(sin.HaveMoreData());
  EXPECT_EQ(sin.GetRemaining(), 5u);
  ASSERT_TRUE(sin.SetPosition(4));
  ASSERT_TRUE(sin.Get(c));
  EXPECT_EQ(c, 'o');
  EXPECT_FALSE(sin.Peek(c));
}

TEST_F(Streams, ForwardReadingLoadsWindowsOf2048) {
  const std::string t = text5000();
  WindowedText v(t);
  AdtIStream in(v);
  std::string got;
  for (char c; in.Get(c);) got += c;
  EXPECT_EQ(got, t);
  EXPECT_EQ(v.reads, (Calls{{0, 2048}, {2048, 2048}, {4096, 904}}));
  EXPECT_TRUE(in.IsDone());
  EXPECT_FALSE(in.GetPosition().valid);
  EXPECT_EQ(in.GetPosition().index, 0u);
}

TEST_F(Streams, BackwardReadingLoadsWindowsFromTheEnd) {
  const std::string t = text5000();
  WindowedText v(t);
  AdtIRevStream back(v);
  std::string got;
  for (uint32_t i = 5000; i-- > 0;) {
    const AdtStreamPos here = back.Here();
    ASSERT_TRUE(here.valid);
    ASSERT_EQ(here.index, i);
    char c;
    ASSERT_TRUE(back.Get(c));
    got += c;
  }
  EXPECT_EQ(got, std::string(t.rbegin(), t.rend()));
  char c;
  EXPECT_FALSE(back.Get(c));
  EXPECT_TRUE(back.IsDone());
  EXPECT_FALSE(back.Here().valid);
  EXPECT_EQ(v.reads, (Calls{{2952, 2048}, {904, 2048}, {0, 904}}));

  // A lent value backwards: its last character first, nothing loaded.
  WindowedText lent("abc");
  lent.lend = true;
  AdtIRevStream lb(lent);
  std::string rev;
  while (lb.Get(c)) rev += c;
  EXPECT_EQ(rev, "cba");
  EXPECT_TRUE(lent.reads.empty());
}

TEST_F(Streams, SetPositionMovesInsideTheWindowAndLoadsOutsideIt) {
  const std::string t = text5000();
  WindowedText v(t);
  AdtIStream in(v);
  char c;
  for (int i = 0; i < 2049; ++i) ASSERT_TRUE(in.Get(c));  // window 2048..4095
  ASSERT_EQ(v.reads.size(), 2u);

  ASSERT_TRUE(in.SetPosition(3000));
  EXPECT_EQ(v.reads.size(), 2u);
  ASSERT_TRUE(in.Get(c));
  EXPECT_EQ(c, t[3000]);
  EXPECT_EQ(in.Index(), 3001u);

  ASSERT_TRUE(in.SetPosition(100));
  EXPECT_EQ(v.reads.back(), WindowedText::Call(100, 2048));
  ASSERT_TRUE(in.Get(c));
  EXPECT_EQ(c, t[100]);

  // Beyond the length: refused, and the reader reads on where it was.
  EXPECT_FALSE(in.SetPosition(5001));
  ASSERT_TRUE(in.Get(c));
  EXPECT_EQ(c, t[102 - 1]);
  // The length itself: allowed, and nothing is left.
  ASSERT_TRUE(in.SetPosition(5000));
  EXPECT_FALSE(in.Get(c));
  EXPECT_TRUE(in.IsDone());
}

TEST_F(Streams, ResetReadsFromTheFirstCharacterAgain) {
  const std::string t = text5000();
  WindowedText v(t);
  AdtIStream in(v);
  char c;
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(in.Get(c));
  in.Reset();
  EXPECT_EQ(in.Index(), 0u);
  ASSERT_TRUE(in.Get(c));
  EXPECT_EQ(c, t[0]);
  EXPECT_EQ(v.reads.back(), WindowedText::Call(0, 2048));

  // Within the first window nothing is loaded again.
  const size_t loads = v.reads.size();
  ASSERT_TRUE(in.Get(c));
  in.Reset();
  ASSERT_TRUE(in.Get(c));
  EXPECT_EQ(c, t[0]);
  EXPECT_EQ(v.reads.size(), loads);
}

TEST_F(Streams, AnEmptyValueHasNothingToRead) {
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    WindowedText v("");
    v.lend = lend;
    AdtIStream in(v);
    char c;
    EXPECT_FALSE(in.GetPosition().valid);
    EXPECT_FALSE(in.Get(c));
    EXPECT_TRUE(in.IsDone());
    AdtIRevStream back(v);
    EXPECT_FALSE(back.Here().valid);

    WindowedText out;
    {
      AdtOStream w(out, nullptr);
      w.Transfer(in);
      w.Finish();
    }
    EXPECT_TRUE(out.stores.empty());
    EXPECT_EQ(out.lasts, std::vector<uint32_t>{0});
    EXPECT_TRUE(v.reads.empty());
  }
}

TEST_F(Streams, TheWriterEmptiesFullWindowsAndTheRestAtFinish) {
  const std::string t = text5000();
  WindowedText out;
  {
    AdtOStream w(out, nullptr);
    for (char c : t) ASSERT_TRUE(w.Put(c));
    EXPECT_EQ(out.stores, (Calls{{0, 2048}, {2048, 2048}}));
    w.Finish();
    w.Finish();
  }
  EXPECT_EQ(out.stores, (Calls{{0, 2048}, {2048, 2048}, {4096, 904}}));
  EXPECT_EQ(out.lasts, std::vector<uint32_t>{5000});
  EXPECT_EQ(out.text, t);

  // A writer never finished is finished by its destructor, once.
  WindowedText other;
  { AdtOStream w(other, nullptr); }
  EXPECT_EQ(other.lasts, std::vector<uint32_t>{0});
}

TEST_F(Streams, TransferStoresStraightFromTheReadersWindowsAfterWhatWasPut) {
  const std::string t = text5000();
  WindowedText v(t);
  WindowedText out;
  {
    AdtIStream in(v);
    AdtOStream w(out, nullptr);
    ASSERT_TRUE(w.Put('<'));
    w.Transfer(in);
    ASSERT_TRUE(w.Put('>'));
  }
  EXPECT_EQ(out.text, "<" + t + ">");
  EXPECT_EQ(out.stores, (Calls{{0, 1}, {1, 2048}, {2049, 2048}, {4097, 904}, {5001, 1}}));
  EXPECT_EQ(out.lasts, std::vector<uint32_t>{5002});
}

TEST_F(Streams, TransferToAPositionIncludesIt) {
  StringAdt v("abcdef");
  struct Case {
    uint32_t skip, to;
    const char* copied;
  };
  const Case kCases[] = {{2, 2, "c"}, {2, 1, ""}, {2, 4, "cde"}, {0, 5, "abcdef"}, {3, 100, "def"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.copied);
    AdtIStream in(v);
    ASSERT_TRUE(in.SetPosition(c.skip));
    StringAdt out;
    StringHooks::reserve(out, 6);
    {
      AdtOStream w(out, nullptr);
      w.Transfer(in, AdtStreamPos{true, c.to});
    }
    EXPECT_STREQ(out.str(), c.copied);
  }
  // The next n characters, at most the rest.
  AdtIStream in(v);
  ASSERT_TRUE(in.SetPosition(4));
  StringAdt out;
  StringHooks::reserve(out, 2);
  {
    AdtOStream w(out, nullptr);
    w.Transfer(in, 10u);
  }
  EXPECT_STREQ(out.str(), "ef");
  EXPECT_TRUE(in.IsDone());
}

// A writer lent the value's own room goes on behind what it stored: a
// character put after a transfer lands after it, never over it.
TEST_F(Streams, ALentWriterKeepsWhatItStored) {
  StringAdt src("abc");
  StringAdt out;
  StringHooks::reserve(out, 7);
  {
    AdtIStream in(src);
    AdtOStream w(out, nullptr);
    ASSERT_TRUE(w.Put('<'));
    w.Transfer(in);
    for (char c : std::string("def")) ASSERT_TRUE(w.Put(c));
  }
  EXPECT_STREQ(out.str(), "<abcdef");
  EXPECT_EQ(out.GetLength(), 7u);

  // The room is what was reserved: a character beyond it is refused.
  StringAdt small;
  StringHooks::reserve(small, 2);
  {
    AdtOStream w(small, nullptr);
    EXPECT_TRUE(w.Put('x'));
    EXPECT_TRUE(w.Put('y'));
  }
  EXPECT_STREQ(small.str(), "xy");
}

TEST_F(Streams, AValueThatStopsDeliveringCountsAsUsedUp) {
  const std::string t = text5000();
  WindowedText v(t);
  v.readsUpTo = 2048;
  AdtIStream in(v);
  std::string got;
  for (char c; in.Get(c);) got += c;
  EXPECT_EQ(got, t.substr(0, 2048));
  EXPECT_FALSE(in.GetPosition().valid);

  AdtIStream again(v);
  WindowedText out;
  {
    AdtOStream w(out, nullptr);
    w.Transfer(again);
  }
  EXPECT_EQ(out.text, t.substr(0, 2048));
}

}  // namespace
