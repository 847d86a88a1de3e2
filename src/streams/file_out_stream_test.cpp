// Tests of the file output stream: appended tuples read back in order with
// their counts, large and empty tuples, the write to one destination, the
// file id, the calls a file does not take, misuse, and a store that cannot
// be appended to; a temporary store's writes a page at a time, read back
// through the file and the read-and-append streams.
#include "file_out_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "buffer/bf.h"
#include "file_in_stream.h"
#include "file_io_stream.h"
#include "interface/pin.h"
#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::lent;
using stream_testing::record;
using stream_testing::StreamTest;

using FileOutputStreamTest = StreamTest;

std::vector<Bytes> readFile(const stid_t& fid, size_t most = 1000) {
  std::vector<Bytes> out;
  FileInputStream in(fid);
  for (;;) {
    Tuple t;
    bool eof = false;
    EXPECT_EQ(in.getNextTuple(t, eof), 0);
    if (eof || out.size() > most) break;
    out.push_back(bytesOf(t));
  }
  return out;
}

TEST_F(FileOutputStreamTest, AppendsTuplesInOrderAndCountsThem) {
  inXct([&] {
    const stid_t fid = newFile();
    std::vector<Bytes> bodies = {record(40, 1), record(60, 2), record(0, 3), record(20000, 4),
                                 record(100, 5)};
    FileOutputStream out;
    EXPECT_EQ(out.kind, OutputStream::kFileStream);
    ASSERT_EQ(out.open(fid), 0);
    EXPECT_EQ(out.fileId(), fid);
    for (Bytes& b : bodies) {
      // The caller's bytes are its own again once the call returns.
      Bytes copy = b;
      ASSERT_EQ(out.putTuple(lent(copy)), 0);
      std::fill(copy.begin(), copy.end(), 0xEE);
    }
    EXPECT_EQ(out.tupleCount, 5u);
    EXPECT_EQ(out.byteCount, 40u + 60u + 0u + 20000u + 100u);
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(out.isOpen, 0);
    EXPECT_EQ(out.fileId(), stid_t::null);
    EXPECT_EQ(out.tupleCount, 5u) << "close keeps the counts";
    EXPECT_EQ(readFile(fid), bodies);
  });
}

TEST_F(FileOutputStreamTest, WriteToADestinationIsAPlainWriteAndReopenedCountsGoOn) {
  inXct([&] {
    const stid_t fid = newFile();
    Bytes a = record(30, 1);
    Bytes b = record(50, 2);
    FileOutputStream out(fid);
    ASSERT_EQ(out.putTuple(lent(a), 3u), 0);
    ASSERT_EQ(out.close(), 0);
    ASSERT_EQ(out.open(fid), 0);
    ASSERT_EQ(out.putTuple(lent(b), 7u), 0);
    EXPECT_EQ(out.tupleCount, 2u);
    EXPECT_EQ(out.byteCount, 80u);
    EXPECT_EQ(readFile(fid), (std::vector<Bytes>{a, b}));
  });
}

TEST_F(FileOutputStreamTest, MisuseAndCallsAFileDoesNotTakeAreErrorReturns) {
  inXct([&] {
    const stid_t fid = newFile();
    const stid_t other = newFile();
    Bytes a = record(30, 1);
    const Tuple t = lent(a);
    FileOutputStream out;
    EXPECT_EQ(out.putTuple(t), tarvOUTSTREAM_NOT_OPEN) << "write unopened";
    EXPECT_EQ(out.putRecord(vec_t(), vec_t(a.data(), a.size()), 30), tarvOUTSTREAM_NOT_OPEN);
    ASSERT_EQ(out.open(fid), 0);
    EXPECT_EQ(out.open(other), tarvOUTSTREAM_OPEN) << "open twice";
    EXPECT_EQ(out.fileId(), fid) << "the first iterator stays";
    EXPECT_EQ(out.putTuple(t, true), tarvNOT_IMPLEMENTED);
    TV_Oid oid;
    oid.reset();
    EXPECT_EQ(out.putTupleNoid(t, oid), tarvNOT_IMPLEMENTED);
    EXPECT_NE(errors().find("takes no object id"), std::string::npos) << errors();
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(out.close(), 0) << "close twice";
    EXPECT_EQ(out.putTuple(t), tarvOUTSTREAM_NOT_OPEN) << "write after close";
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_TRUE(readFile(fid).empty()) << "nothing was written by a refused call";
    EXPECT_TRUE(readFile(other).empty());
  });
}

TEST_F(FileOutputStreamTest, AStoreThatCannotBeAppendedToFailsTheWrite) {
  inXct([&] {
    // A store number no file has.
    const stid_t nowhere(env.vid, 4000);
    Bytes a = record(30, 1);
    FileOutputStream out(nowhere);
    EXPECT_EQ(out.isOpen, 1);
    clearErrors();
    EXPECT_EQ(out.putTuple(lent(a)), tarvSM_ERROR);
    EXPECT_NE(errors().find("Storage Manager Error"), std::string::npos) << errors();
    EXPECT_EQ(out.tupleCount, 0u);
    EXPECT_EQ(out.byteCount, 0u);
    EXPECT_EQ(out.isOpen, 1) << "the stream stays open";
  });
}

// The tuples of a temporary store go onto pages the stream keeps to itself:
// no page or record lock per tuple, pages taken an extent at a time. Every
// shape of tuple reads back in order, through a file stream and through
// the read-and-append stream that wrote it.
struct TempCase {
  const char* name;
  std::vector<Bytes> bodies;
};

std::vector<TempCase> tempCases() {
  std::vector<TempCase> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one tuple", {record(57, 1)}});
  std::vector<Bytes> onePage, manyPages, oddSizes, large;
  for (uint32_t i = 0; i < 40; ++i) onePage.push_back(record(190, i));
  for (uint32_t i = 0; i < 6000; ++i) manyPages.push_back(record(24 + i % 7, i));
  for (uint32_t i = 0; i < 900; ++i) oddSizes.push_back(record((i * 7919u) % 1013u, i));
  // Bodies around the largest small record and beyond a page, between small
  // ones, an empty one among them.
  for (uint32_t len : {8000u, 8090u, 8100u, 8200u, 20000u, 3u, 0u, 70000u, 11u})
    large.push_back(record(len, len));
  cases.push_back({"one page", onePage});
  cases.push_back({"many pages", manyPages});
  cases.push_back({"odd sizes", oddSizes});
  cases.push_back({"large tuples between small ones", large});
  return cases;
}

TEST_F(FileOutputStreamTest, ATemporaryStoreIsWrittenAPageAtATimeAndReadsBackInOrder) {
  for (const TempCase& c : tempCases()) {
    SCOPED_TRACE(c.name);
    inXct([&] {
      stid_t fid;
      SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_temporary, serial_t::null, 0));
      uint64_t bytes = 0;
      {
        FileOutputStream out;
        ASSERT_EQ(out.open(fid), 0);
        const uint64_t locksBefore = smthread_t::running_stats().lock_request_cnt;
        for (const Bytes& b : c.bodies) {
          Bytes copy = b;
          ASSERT_EQ(out.putTuple(lent(copy)), 0);
          bytes += b.size();
        }
        // Lock requests do not grow with the tuples (a few come with a
        // large record's pages or an allocation of pages).
        const uint64_t locks = smthread_t::running_stats().lock_request_cnt - locksBefore;
        EXPECT_LT(locks, 40u) << "lock requests for " << c.bodies.size() << " tuples";
        EXPECT_EQ(out.tupleCount, c.bodies.size());
        EXPECT_EQ(out.byteCount, bytes);
        ASSERT_EQ(out.close(), 0);
      }
      EXPECT_EQ(readFile(fid, c.bodies.size() + 1), c.bodies);

      // The same through the read-and-append stream: written, then read
      // back from the first tuple while its output half is still open.
      stid_t spill;
      SM_EXPECT_OK(os_m::create_file(env.vid, spill, smlevel_3::t_temporary, serial_t::null, 0));
      FileIOStream io(spill);
      for (const Bytes& b : c.bodies) {
        Bytes copy = b;
        ASSERT_EQ(io.putTuple(lent(copy)), 0);
      }
      std::vector<Bytes> back;
      for (;;) {
        Tuple t;
        bool eof = false;
        ASSERT_EQ(io.getNextTuple(t, eof), 0);
        if (eof || back.size() > c.bodies.size()) break;
        back.push_back(bytesOf(t));
      }
      EXPECT_EQ(back, c.bodies);
      ASSERT_EQ(io.destroy(), 0);
      SM_EXPECT_OK(os_m::destroy_file(fid));
    });
  }
}

// Records with a header or a length hint beyond their body, written
// between tuples, keep their place among them on a temporary store, each
// with its header and body; the tuples around them go onto the pages
// together.
TEST_F(FileOutputStreamTest, RecordsWithHeadersKeepTheirPlaceAmongTuplesOfATemporaryStore) {
  struct Put {
    std::string hdr, body;
    int hint;  // -1: a tuple (putTuple)
  };
  std::vector<Put> puts;
  for (uint32_t i = 0; i < 3000; ++i) {
    const Bytes b = record(20 + i % 9, i);
    const std::string body(b.begin(), b.end());
    if (i % 97 == 5) {
      puts.push_back({"h" + std::to_string(i), body, static_cast<int>(body.size())});
    } else if (i % 101 == 7) {
      puts.push_back({"", body, 500});  // a hint beyond the body
    } else {
      puts.push_back({"", body, -1});
    }
  }
  inXct([&] {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_temporary, serial_t::null, 0));
    {
      FileOutputStream out;
      ASSERT_EQ(out.open(fid), 0);
      for (Put& p : puts) {
        if (p.hint < 0) {
          Bytes copy(p.body.begin(), p.body.end());
          ASSERT_EQ(out.putTuple(lent(copy)), 0);
        } else {
          ASSERT_EQ(out.putRecord(vec_t(p.hdr.data(), p.hdr.size()),
                                  vec_t(p.body.data(), p.body.size()), p.hint),
                    0);
        }
      }
      ASSERT_EQ(out.close(), 0);
    }
    scan_file_i scan(fid);
    size_t i = 0;
    for (;; ++i) {
      pin_i* pin = nullptr;
      bool eof = false;
      SM_EXPECT_OK(scan.next(pin, 0, eof));
      if (eof || i >= puts.size()) break;
      EXPECT_EQ(std::string(pin->hdr(), pin->hdr_size()), puts[i].hdr) << i;
      EXPECT_EQ(std::string(pin->body(), pin->length()), puts[i].body) << i;
    }
    EXPECT_EQ(i, puts.size());
    SM_EXPECT_OK(os_m::destroy_file(fid));
  });
}

// Where each record of a file lies, in the file's order.
std::vector<rid_t> ridsOf(const stid_t& fid) {
  std::vector<rid_t> out;
  scan_file_i scan(fid);
  for (;;) {
    pin_i* pin = nullptr;
    bool eof = false;
    const w_rc_t rc = scan.next(pin, 0, eof);
    EXPECT_FALSE(rc.is_error()) << rc;
    if (rc.is_error() || eof) break;
    out.push_back(pin->rid());
  }
  return out;
}

// An insert file (a stored result or a loaded relation being filled) takes
// its tuples a page at a time under its store lock: no lock per tuple, and
// every record where a record-by-record append would have put it, on a
// file made empty and on one that already holds records, one slot of them
// freed.
TEST_F(FileOutputStreamTest, AnInsertFileIsWrittenAPageAtATimeWhereRecordByRecordWouldPutIt) {
  for (const bool filled : {false, true}) {
    for (const TempCase& c : tempCases()) {
      SCOPED_TRACE(std::string(c.name) + (filled ? ", after records already there" : ""));
      inXct([&] {
        // Two files alike: one the stream fills, one filled a record at a
        // time through the append iterator, as before.
        stid_t fids[2];
        std::vector<Bytes> before;
        for (stid_t& f : fids) {
          f = newFile();
          if (!filled) continue;
          before.clear();
          rid_t freed;
          for (uint32_t i = 0; i < 30; ++i) {
            before.push_back(record(150, 90000 + i));
            rid_t rid;
            SM_EXPECT_OK(os_m::create_rec(f, vec_t(), 0,
                                          vec_t(before.back().data(), before.back().size()), rid,
                                          serial_t::null));
            if (i == 7) freed = rid;
          }
          SM_EXPECT_OK(os_m::destroy_rec(freed));
          before.erase(before.begin() + 7);
        }
        for (const stid_t& f : fids)
          SM_EXPECT_OK(os_m::set_store_property(f, smlevel_3::t_insert_file));
        uint64_t bytes = 0, locks = 0;
        {
          FileOutputStream out;
          ASSERT_EQ(out.open(fids[0]), 0);
          const uint64_t locksBefore = smthread_t::running_stats().lock_request_cnt;
          for (const Bytes& b : c.bodies) {
            Bytes copy = b;
            ASSERT_EQ(out.putTuple(lent(copy)), 0);
            bytes += b.size();
          }
          ASSERT_EQ(out.close(), 0);
          locks = smthread_t::running_stats().lock_request_cnt - locksBefore;
          EXPECT_EQ(out.tupleCount, c.bodies.size());
          EXPECT_EQ(out.byteCount, bytes);
        }
        {
          append_file_i one(fids[1]);
          for (const Bytes& b : c.bodies) {
            rid_t rid;
            SM_EXPECT_OK(one.create_rec(cvec_t(), static_cast<uint32_t>(b.size()),
                                        cvec_t(b.data(), b.size()), rid));
          }
        }
        // The tuples follow what was there (a slot freed there is taken
        // again), in the same order in both files.
        std::vector<Bytes> want = before;
        want.insert(want.end(), c.bodies.begin(), c.bodies.end());
        const std::vector<Bytes> written = readFile(fids[0], want.size() + 1);
        EXPECT_TRUE(written == readFile(fids[1], want.size() + 1));
        std::vector<Bytes> sortedWritten = written;
        std::sort(sortedWritten.begin(), sortedWritten.end());
        std::sort(want.begin(), want.end());
        EXPECT_TRUE(sortedWritten == want) << written.size() << " records, " << want.size()
                                           << " written";
        if (!filled) {
          EXPECT_TRUE(written == c.bodies);
        }
        const std::vector<rid_t> got = ridsOf(fids[0]), one = ridsOf(fids[1]);
        ASSERT_EQ(got.size(), one.size());
        // A page taken (its lock, its extent's) costs a few lock requests,
        // a tuple written alone (over 2 KB) some more; a small tuple none.
        uint64_t pages = 0, alone = 0;
        for (size_t i = 0; i < got.size(); ++i)
          if (i == 0 || !(got[i].pid == got[i - 1].pid)) ++pages;
        for (const Bytes& b : c.bodies)
          if (b.size() > 2048) ++alone;
        EXPECT_LE(locks, 8 + 4 * pages + 8 * alone)
            << "lock requests for " << c.bodies.size() << " tuples on " << pages << " pages";
        // The two files' pages differ by store; pages and slots follow
        // each other alike.
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].slot, one[i].slot) << "record " << i;
          if (i > 0) {
            EXPECT_EQ(got[i].pid == got[i - 1].pid, one[i].pid == one[i - 1].pid) << "record " << i;
          }
        }
        for (const stid_t& f : fids) SM_EXPECT_OK(os_m::destroy_file(f));
      });
    }
  }
}

// A temporary store read while its stream is open sees what was flushed;
// close writes the rest.
TEST_F(FileOutputStreamTest, ATemporaryStoreShowsWhatItsOpenStreamFlushed) {
  inXct([&] {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_temporary, serial_t::null, 0));
    FileOutputStream out(fid);
    std::vector<Bytes> bodies;
    for (uint32_t i = 0; i < 300; ++i) {
      bodies.push_back(record(100 + i % 50, i));
      ASSERT_EQ(out.putTuple(lent(bodies.back())), 0);
    }
    ASSERT_EQ(out.flush(), 0);
    EXPECT_EQ(readFile(fid), bodies);
    for (uint32_t i = 0; i < 300; ++i) {
      bodies.push_back(record(60, 1000 + i));
      ASSERT_EQ(out.putTuple(lent(bodies.back())), 0);
    }
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(readFile(fid), bodies);
  });
}

// A pool of 16 frames, so that more open streams than frames fit the
// scratch volume (a temporary store takes its pages an extent at a time).
class SmallPoolTest : public StreamTest {
 protected:
  void SetUp() override {
    env.options["sm_bufpoolsize"] = "128";
    StreamTest::SetUp();
  }
};

// Open streams on temporary stores hold no frame of the buffer pool
// between writes: more of them than the pool has frames all write, each
// onto more than one page, and read back.
TEST_F(SmallPoolTest, OpenTemporaryStreamsHoldNoFrameBetweenWrites) {
  inXct([&] {
    ASSERT_EQ(bf_m::npages(), 16);
    const int n = 2 * bf_m::npages() + 8;
    std::vector<stid_t> fids(static_cast<size_t>(n));
    std::vector<std::unique_ptr<FileOutputStream>> outs;
    for (stid_t& f : fids) {
      SM_EXPECT_OK(os_m::create_file(env.vid, f, smlevel_3::t_temporary, serial_t::null, 0));
      outs.push_back(std::make_unique<FileOutputStream>(f));
    }
    // Every stream gets a tuple in turn, five to a page: the sixth writes
    // the five gathered.
    for (uint32_t round = 0; round < 6; ++round) {
      for (int i = 0; i < n; ++i) {
        Bytes b = record(1500, static_cast<uint32_t>(i) * 10 + round);
        ASSERT_EQ(outs[static_cast<size_t>(i)]->putTuple(lent(b)), 0) << i;
      }
    }
    uint32_t dirty = 0, clean = 0, free = 0, fixed = 0;
    bf_m::snapshot(dirty, clean, free, fixed);
    EXPECT_LT(fixed, 4u) << "frames fixed by " << n << " open streams";
    for (auto& o : outs) ASSERT_EQ(o->close(), 0);
    for (int i = 0; i < n; ++i) {
      std::vector<Bytes> want;
      for (uint32_t round = 0; round < 6; ++round)
        want.push_back(record(1500, static_cast<uint32_t>(i) * 10 + round));
      ASSERT_EQ(readFile(fids[static_cast<size_t>(i)]), want) << i;
      SM_EXPECT_OK(os_m::destroy_file(fids[static_cast<size_t>(i)]));
    }
  });
}

}  // namespace
