// Tests of the spill streams: reading in memory without copies, freezing
// (buffered tuples first, then later puts, counted twice), a stream frozen
// with nothing put, long tuples through the shared-file stream, and the
// spill file removed with its stream.
#include "join/spill_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "interface/sm.h"
#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::lent;
using stream_testing::record;
using stream_testing::StreamTest;

using SpillStreamTest = StreamTest;

// The two kinds of spill stream, made on the fixture's volume.
struct Kind {
  const char* name;
  std::function<std::unique_ptr<FreezableStream>(MultiStreamFile&)> make;
};

std::vector<Kind> kinds(const vid_t& vol) {
  return {
      {"own file", [vol](MultiStreamFile&) { return std::make_unique<VMIOStream>(vol); }},
      {"shared file", [](MultiStreamFile& f) { return std::make_unique<VMIOStreamM>(&f); }},
  };
}

std::vector<Bytes> readAll(FreezableStream& s) {
  std::vector<Bytes> out;
  for (;;) {
    Tuple t;
    bool eof = false;
    EXPECT_EQ(s.getNextTuple(t, eof), 0);
    if (eof) return out;
    out.push_back(bytesOf(t));
  }
}

TEST_F(SpillStreamTest, AStreamNeverWrittenReadsEmptyAtOnce) {
  inXct([&] {
    for (const Kind& k : kinds(env.vid)) {
      SCOPED_TRACE(k.name);
      for (bool freeze : {false, true}) {
        MultiStreamFile shared(env.vid);
        auto s = k.make(shared);
        if (freeze) {
          ASSERT_EQ(s->Freeze(), 0);
        }
        EXPECT_TRUE(readAll(*s).empty());
        // Frozen with nothing put: no file was made.
        EXPECT_EQ(shared.created, 0);
        if (auto* v = dynamic_cast<VMIOStream*>(s.get())) {
          EXPECT_EQ(v->fileStream, nullptr);
        }
      }
    }
  });
}

TEST_F(SpillStreamTest, InMemoryTuplesAreCopiedOnceAndReadInPlace) {
  inXct([&] {
    VMIOStream s(env.vid);
    std::vector<Bytes> put = {record(100, 1), record(8, 2), record(3000, 3)};
    for (Bytes& b : put) {
      Tuple t = lent(b);
      ASSERT_EQ(s.putTuple(t), 0);
      b[5] ^= 0xFF;  // the stream holds its own copy
      b[5] ^= 0xFF;
    }
    EXPECT_EQ(s.bufList.Count(), 3);
    EXPECT_EQ(s.bufList.Size(), 100 + 8 + 3000 + 3 * 16);
    TNode<TBuf>* n = s.bufList.Head();
    for (const Bytes& b : put) {
      Tuple t;
      bool eof = true;
      ASSERT_EQ(s.getNextTuple(t, eof), 0);
      ASSERT_FALSE(eof);
      EXPECT_EQ(t.body(), n->data->data);  // no copy on reading
      EXPECT_EQ(bytesOf(t), b);
      n = n->next;
    }
    Tuple t;
    bool eof = false;
    ASSERT_EQ(s.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(s.fileStream, nullptr);
  });
}

TEST_F(SpillStreamTest, AFrozenStreamReturnsItsBufferedTuplesFirstThenLaterPuts) {
  inXct([&] {
    for (const Kind& k : kinds(env.vid)) {
      SCOPED_TRACE(k.name);
      MultiStreamFile shared(env.vid);
      auto s = k.make(shared);
      std::vector<Bytes> want;
      for (uint32_t i = 0; i < 5; ++i) {
        want.push_back(record(20 + i * 37, i));
        Tuple t = lent(want.back());
        ASSERT_EQ(s->putTuple(t), 0);
      }
      ASSERT_EQ(s->Freeze(), 0);
      EXPECT_EQ(s->bufList.Count(), 0);
      EXPECT_EQ(s->bufList.Size(), 0);
      EXPECT_EQ(s->tupleCount, 10);  // the buffered tuples counted twice
      for (uint32_t i = 5; i < 8; ++i) {
        want.push_back(record(50 + i, i));
        Tuple t = lent(want.back());
        ASSERT_EQ(s->putTuple(t), 0);
      }
      EXPECT_EQ(s->fileTuples, 8);
      EXPECT_EQ(readAll(*s), want);
    }
  });
}

// Several shared-file streams written in turns, with tuples of every
// length from empty to beyond the 12000-byte buffer, read back whole.
TEST_F(SpillStreamTest, SharedFileStreamsReadBackTuplesOfAnyLength) {
  inXct([&] {
    MultiStreamFile shared(env.vid);
    std::vector<std::unique_ptr<VMIOStreamM>> streams;
    for (int i = 0; i < 3; ++i) {
      streams.push_back(std::make_unique<VMIOStreamM>(&shared));
      ASSERT_EQ(streams.back()->Freeze(), 0);
    }
    std::vector<std::vector<Bytes>> want(3);
    std::mt19937 rng(115);
    const uint32_t fixed[] = {20000, 0, 4, 11996, 11997, 12000, 12004, 30000, 1};
    for (int i = 0; i < 60; ++i) {
      const uint32_t len = i < 9 ? fixed[i] : rng() % 14000;
      const size_t s = static_cast<size_t>(i) % 3;
      want[s].push_back(record(len, static_cast<uint32_t>(i)));
      Tuple t = lent(want[s].back());
      ASSERT_EQ(streams[s]->putTuple(t), 0);
    }
    EXPECT_EQ(shared.created, 1);
    for (size_t s = 0; s < 3; ++s) {
      SCOPED_TRACE(s);
      std::vector<Bytes> got = readAll(*streams[s]);
      ASSERT_EQ(got.size(), want[s].size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == want[s][i]) << i;
    }
    // A record read is not written again.
    Bytes b = record(10, 0);
    Tuple t = lent(b);
    EXPECT_EQ(streams[0]->putTuple(t), tarvBAD_FILE_MODE);
  });
}

TEST_F(SpillStreamTest, ASpillFileGoesWithItsStream) {
  inXct([&] {
    stid_t store;
    {
      VMIOStream s(env.vid);
      ASSERT_EQ(s.Freeze(), 0);
      Bytes b = record(64, 9);
      Tuple t = lent(b);
      ASSERT_EQ(s.putTuple(t), 0);
      store = s.storeId;
      sm_store_info_t info(0);
      EXPECT_FALSE(os_m::get_store_info(stpgid_t(store), info).is_error());
    }
    sm_store_info_t info(0);
    EXPECT_TRUE(os_m::get_store_info(stpgid_t(store), info).is_error());
  });
}

}  // namespace
