// Tests of the file input stream over a scratch volume: tuples in record
// order byte for byte, large records whole with their buffer reused, fetches
// by record id, record headers, restarts, removal of the file, record ids
// taken without record locks, and the misuse of an unopened or doubly
// opened stream.
#include "file_in_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/smthread.h"
#include "file_out_stream.h"
#include "lock/lock.h"
#include "stream_fixture.h"

namespace {

using stream_testing::Bytes;
using stream_testing::bytesOf;
using stream_testing::record;
using stream_testing::StreamTest;

// Exposes the by-id pin, which the stream keeps to itself.
class ProbeStream : public FileInputStream {
 public:
  // Only the pin behind fetches by id shows here. The scan pins its current record through
  // currentPin, so a stream in mid-scan that has fetched nothing by id still answers false.
  bool recordPinned() const { return recordPin.pinned(); }
};

// Reads the whole stream, expecting success at every step.
std::vector<Bytes> readAll(FileInputStream& in) {
  std::vector<Bytes> out;
  for (;;) {
    Tuple t;
    bool eof = false;
    // A gtest ASSERT can return only from a void function, so this helper, which returns a vector,
    // uses EXPECT and carries on after a failed read.
    EXPECT_EQ(in.getNextTuple(t, eof), 0);
    if (eof) break;
    out.push_back(bytesOf(t));
    // Bounds the loop at 1001 tuples, so a stream that never reports the end makes the caller's
    // size check fail instead of hanging the test.
    if (out.size() > 1000) break;
  }
  return out;
}

using FileInputStreamTest = StreamTest;

TEST_F(FileInputStreamTest, DeliversRecordsInOrderByteForByte) {
  inXct([&] {
    const stid_t fid = newFile();
    // Small, empty, one page and a half, and a large record over three
    // pieces among small ones.
    const std::vector<Bytes> bodies = {record(40, 1),    record(60, 2),    record(0, 3),
                                       record(8000, 4),  record(20000, 5), record(100, 6),
                                       record(12000, 7), record(4, 8)};
    fill(fid, bodies);
    FileInputStream in(fid);
    EXPECT_EQ(in.isOpen, 1);
    const std::vector<Bytes> got = readAll(in);
    // The sizes must agree before the loop, which runs to got.size() and indexes bodies with the
    // same i; a surplus tuple would otherwise read past the end of bodies.
    ASSERT_EQ(got.size(), bodies.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], bodies[i]) << "record " << i;
  });
}

TEST_F(FileInputStreamTest, EmptyFileEndsAtOnceAndLeavesTheTuple) {
  inXct([&] {
    FileInputStream in(newFile());
    Bytes mine = record(12, 9);
    // The tuple starts out pointing at bytes the test owns, so any change the stream makes to it
    // at the end of the file can be seen.
    Tuple t = stream_testing::lent(mine);
    bool eof = false;
    EXPECT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    // Compares the pointer, not the bytes: a stream that copied the same bytes elsewhere and
    // repointed the tuple would pass a comparison of contents.
    EXPECT_EQ(t.body(), mine.data());
    EXPECT_EQ(t.length(), 12u);
  });
}

TEST_F(FileInputStreamTest, LargeRecordArrivesWholeAndItsBufferIsReused) {
  inXct([&] {
    const stid_t fid = newFile();
    // The lengths walk buffer slot 0 through its cases: 20000 allocates it, 100 fits easily, 19999
    // fits with one byte to spare, and 30000 has to grow it.
    const std::vector<Bytes> bodies = {record(20000, 1), record(100, 2), record(19999, 3),
                                       record(30000, 4)};
    fill(fid, bodies);
    FileInputStream in(fid);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(t.length(), 20000u);
    EXPECT_EQ(bytesOf(t), bodies[0]);
    // The capacity is the exact body length, with no rounding up, which is what lets the later
    // checks tell reuse from growth.
    EXPECT_EQ(in.capacity(0), 20000u);
    // Kept for the next read: the tuple is overwritten there, and only the old address can show
    // that the slot was not allocated anew.
    const unsigned char* buffer = t.body();
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(bytesOf(t), bodies[1]);
    EXPECT_EQ(t.body(), buffer) << "a shorter record reuses the buffer";
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(bytesOf(t), bodies[2]);
    EXPECT_EQ(in.capacity(0), 20000u);
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(bytesOf(t), bodies[3]);
    EXPECT_EQ(in.capacity(0), 30000u) << "a longer record grows it to its length";
  });
}

TEST_F(FileInputStreamTest, FetchByIdWorksUnopenedAndHoldsThePinUntilUnpinned) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(30, 1), record(20000, 2), record(50, 3)};
    const std::vector<rid_t> rids = fill(fid, bodies);
    ProbeStream in;
    // Going from the last record to the first shows that a fetch by id does not depend on file
    // order. Each fetch also replaces the pin left by the one before, without an oidUnpin between
    // them.
    for (int i = 2; i >= 0; --i) {
      Tuple t;
      ASSERT_EQ(in.getTuple(rids[i], t, 0), 0) << errors();
      EXPECT_EQ(bytesOf(t), bodies[i]);
      EXPECT_TRUE(in.recordPinned());
    }
    // The large record twice: its pin is walked to the last piece by the
    // first load and must start over for the second.
    for (int k = 0; k < 2; ++k) {
      Tuple t;
      ASSERT_EQ(in.getTuple(rids[1], t, 0), 0);
      EXPECT_EQ(bytesOf(t), bodies[1]);
    }
    in.oidUnpin();
    EXPECT_FALSE(in.recordPinned());
    // Fetching by id does not open the stream: there is still no scan, and a sequential read would
    // be refused with 51.
    EXPECT_EQ(in.isOpen, 0);
  });
}

// In place, a body on one page is the page's bytes (no copy, the pin
// kept); an empty or a large one is copied as getTuple copies it; the
// refusals are getTuple's and pin nothing.
TEST_F(FileInputStreamTest, FetchInPlaceCopiesOnlyWhatDoesNotLieWhole) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(40, 1), record(0, 2), record(20000, 3),
                                       record(4, 4)};
    const std::vector<rid_t> rids = fill(fid, bodies);
    struct Case {
      // An index into bodies and rids, not a length.
      size_t record;
      bool copied;
      uint32_t capacityAfter;
    };
    // The capacities accumulate over the cases. Record 0 (40 bytes) is used in place, so slot 0
    // stays at 0; the empty record 1 is copied and takes a slot of one byte; record 2 grows it to
    // 20000; record 3 (4 bytes) is in place again and leaves 20000.
    const Case cases[] = {{0, false, 0}, {1, true, 1}, {2, true, 20000}, {3, false, 20000}};
    ProbeStream in;
    // The stream is opened so that it has a file to compare record ids with; on a stream never
    // opened the foreign record further down would be accepted.
    ASSERT_EQ(in.open(fid), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.record);
      Tuple t;
      ASSERT_EQ(in.getTupleInPlace(rids[c.record], t), 0) << errors();
      // An empty record is a tuple of length 0, not a null tuple. The bytes alone would not
      // separate the two.
      EXPECT_FALSE(t.isNull());
      EXPECT_EQ(bytesOf(t), bodies[c.record]);
      EXPECT_TRUE(in.recordPinned());
      EXPECT_EQ(t.body() == in.buffers[0], c.copied);
      EXPECT_EQ(in.capacity(0), c.capacityAfter);
    }
    // Record 3 is still pinned from the last case. It is released here so that a pin seen after
    // the refusal below could only come from the refused fetch.
    in.oidUnpin();
    EXPECT_FALSE(in.recordPinned());

    const stid_t other = newFile();
    const std::vector<rid_t> theirs = fill(other, {record(10, 5)});
    Tuple t;
    EXPECT_EQ(in.getTupleInPlace(theirs[0], t), tarvRECORD_NOT_PINNED);
    EXPECT_FALSE(in.recordPinned());
    // The refused fetch leaves the caller's tuple as it was, here still null from its
    // construction.
    EXPECT_TRUE(t.isNull());
  });
}

// A scan in place gives getNextTuple's records in its order: one on one
// page as the page's bytes, an empty or a large one copied into the
// stream's buffer; a closed stream is refused as getNextTuple refuses it.
TEST_F(FileInputStreamTest, ScanInPlaceCopiesOnlyWhatDoesNotLieWhole) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(40, 1), record(0, 2),    record(20000, 3),
                                       record(4, 4),  record(2000, 5), record(12000, 6),
                                       record(100, 7)};
    // Runs parallel to bodies, so a body added there needs its entry here. The 40, 4, 2000 and 100
    // byte bodies lie whole on a page; 0, 20000 and 12000 are the copied ones.
    const bool copied[] = {false, true, true, false, false, true, false};
    fill(fid, bodies);
    FileInputStream in(fid);
    size_t i = 0;
    for (;; ++i) {
      SCOPED_TRACE(i);
      Tuple t;
      bool eof = false;
      ASSERT_EQ(in.getNextTupleInPlace(t, eof), 0) << errors();
      if (eof || i == bodies.size()) break;
      EXPECT_EQ(bytesOf(t), bodies[i]);
      EXPECT_EQ(t.body() == in.buffers[0], copied[i]);
    }
    EXPECT_EQ(i, bodies.size());
    ASSERT_EQ(in.close(), 0);
    Tuple t;
    bool eof = false;
    EXPECT_EQ(in.getNextTupleInPlace(t, eof), tarvINSTREAM_NOT_OPEN);
  });
}

TEST_F(FileInputStreamTest, FetchByIdRefusesARecordOfAnotherFile) {
  inXct([&] {
    const stid_t mine = newFile();
    const stid_t other = newFile();
    fill(mine, {record(10, 1)});
    const std::vector<rid_t> foreign = fill(other, {record(10, 2)});
    ProbeStream in;
    ASSERT_EQ(in.open(mine), 0);
    Tuple t;
    EXPECT_EQ(in.getTuple(foreign[0], t, 0), tarvRECORD_NOT_PINNED);
    EXPECT_FALSE(in.recordPinned());
    EXPECT_NE(errors().find("is not a record of file"), std::string::npos) << errors();
    // Closing ends the scan but keeps storeId, so the file check still applies to fetches by id. A
    // closed stream is therefore stricter than one never opened, which takes a record of any file.
    ASSERT_EQ(in.close(), 0);
    EXPECT_EQ(in.getTuple(foreign[0], t, 0), tarvRECORD_NOT_PINNED) << "its file after close too";
    EXPECT_FALSE(in.recordPinned());
    // Opening at a record of another file is refused and leaves it closed.
    FileInputStream at;
    EXPECT_EQ(at.open(mine, foreign[0]), tarvRECORD_NOT_PINNED);
    EXPECT_EQ(at.isOpen, 0);
  });
}

TEST_F(FileInputStreamTest, HeaderComesWithTheTupleAndIsNotPartOfIt) {
  inXct([&] {
    const stid_t fid = newFile();
    const Bytes hdr = record(16, 7);
    const Bytes small = record(64, 1);
    const Bytes large = record(20000, 2);
    {
      // The writer has a block of its own, so its destructor has run before the input stream opens
      // its scan on the same file.
      FileOutputStream out(fid);
      ASSERT_EQ(out.putRecord(vec_t(hdr.data(), hdr.size()), vec_t(small.data(), small.size()),
                              static_cast<int>(small.size())),
                0);
      ASSERT_EQ(out.putRecord(vec_t(hdr.data(), hdr.size()), vec_t(large.data(), large.size()),
                              static_cast<int>(large.size())),
                0);
      Bytes plain = record(8, 3);
      ASSERT_EQ(out.putTuple(stream_testing::lent(plain)), 0);
      EXPECT_EQ(out.tupleCount, 1u) << "records with a header are not counted";
      // Only the 8 bytes of the plain tuple count; the bodies of 64 and 20000 bytes and their
      // headers went through putRecord and add nothing.
      EXPECT_EQ(out.byteCount, 8u);
    }
    FileInputStream in(fid);
    for (const Bytes* body : {&small, &large}) {
      // Declared inside the loop so that it is null before each read: a header pointer left over
      // from the previous record cannot satisfy the checks below.
      const char* h = nullptr;
      Tuple t;
      bool eof = false;
      ASSERT_EQ(in.getNextTupleAndHeader(h, t, eof), 0);
      ASSERT_FALSE(eof);
      ASSERT_NE(h, nullptr);
      // The header is compared before the next read, because h points into the buffer pool and the
      // scan's move releases that page. The tuple's bytes are in the stream's own buffer or follow
      // the same rule of use before the next read.
      EXPECT_EQ(Bytes(h, h + hdr.size()), hdr);
      EXPECT_EQ(bytesOf(t), *body);
    }
    const char* h = nullptr;
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTupleAndHeader(h, t, eof), 0);
    // This record was written by putTuple, without a header. The pointer is still set, so a caller
    // cannot use null to tell that a record has no header.
    EXPECT_NE(h, nullptr) << "an empty header still has its place";
    EXPECT_EQ(t.length(), 8u);
    const char* before = h;
    ASSERT_EQ(in.getNextTupleAndHeader(h, t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(h, before) << "the end leaves hdr unchanged";
  });
}

TEST_F(FileInputStreamTest, ReopenStartsAtTheFirstRecordAndSeesAppends) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(10, 1), record(20, 2), record(30, 3)};
    const std::vector<rid_t> rids = fill(fid, bodies);
    FileInputStream in;
    // Starts the scan at the third record, so the first read must give bodies[2], and the later
    // reopen has a starting point it must not return to.
    ASSERT_EQ(in.open(fid, rids[2]), 0);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(bytesOf(t), bodies[2]);
    // Appends while the first scan is still open; the new scan made by reopen is the one that has
    // to find this record.
    fill(fid, {record(40, 4)});
    ASSERT_EQ(in.reopen(), 0);
    EXPECT_EQ(in.getRid(), rid_t::null) << "no current record after reopen";
    const std::vector<Bytes> got = readAll(in);
    // Three records from the first fill and one appended. A reopen that went back to rids[2] would
    // give only two.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], bodies[0]);
    EXPECT_EQ(got[3], record(40, 4));
  });
}

TEST_F(FileInputStreamTest, TupleKeepsItsBytesAcrossGetRidAndRepin) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(20000, 1), record(70, 2)};
    const std::vector<rid_t> rids = fill(fid, bodies);
    FileInputStream in(fid);
    Tuple t;
    bool eof = false;
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(in.getRid(), rids[0]);
    EXPECT_EQ(in.repin(), 0);
    // The tuple points into buffer slot 0 and not into the page, so neither getRid nor repin,
    // which both pin the record again, may disturb it.
    EXPECT_EQ(bytesOf(t), bodies[0]);
    // Loading the current record again after the re-pin.
    Tuple again;
    // The first load walked the pin over the pieces of this 20000 byte record, so this one has to
    // start from the first piece again. Both tuples share slot 0, and stay equal only because the
    // same body is loaded.
    ASSERT_EQ(in.getTuple(again), 0);
    EXPECT_EQ(bytesOf(again), bodies[0]);
    // Re-pinning must not move the scan: the next read gives the second record, neither the first
    // again nor the end.
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_EQ(bytesOf(t), bodies[1]);
    EXPECT_EQ(in.getRid(), rids[1]);
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(in.getRid(), rid_t::null) << "no current record at the end";
  });
}

// The stream's scan holds its file SH, which covers every record: taking
// each tuple's record id (as a filtered scan does) asks the lock manager
// for nothing and leaves no record lock.
TEST_F(FileInputStreamTest, RecordIdsOfAScanAskNoRecordLocks) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<rid_t> rids = fill(fid, {record(10, 1), record(20, 2), record(30, 3)});
    FileInputStream in(fid);
    for (const rid_t& rid : rids) {
      Tuple t;
      bool eof = false;
      ASSERT_EQ(in.getNextTuple(t, eof), 0);
      ASSERT_FALSE(eof);
      // Taken after the read, so that locks the scan itself asks for while stepping are not
      // charged to getRid and repin.
      const uint64_t asked = smthread_t::me()->thread_stats().lock_request_cnt;
      EXPECT_EQ(in.getRid(), rid);
      EXPECT_EQ(in.repin(), 0);
      EXPECT_EQ(smthread_t::me()->thread_stats().lock_request_cnt, asked);
      lock_mode_t held = NL;
      // Asks the lock manager directly what this transaction holds on the record. The request
      // count alone would miss a record lock taken earlier, during the read.
      ASSERT_FALSE(smlevel_0::lm->query(lockid_t(rid), held, xct()->tid(), false).is_error());
      EXPECT_EQ(held, NL);
    }
  });
}

// The current record's id as the scan holds it: every record's in order,
// over pages and large records, without a lock request of its own; the
// null id before the first step and at the end.
TEST_F(FileInputStreamTest, CurrentRidFollowsTheScanWithoutALock) {
  inXct([&] {
    const stid_t fid = newFile();
    std::vector<Bytes> bodies;
    // Records 7, 57, 107 and 157 have 9000 bytes and the other 196 have 300, so the scan crosses
    // many pages and meets large records with small ones on both sides.
    for (uint32_t i = 0; i < 200; ++i) bodies.push_back(record(i % 50 == 7 ? 9000 : 300, i));
    const std::vector<rid_t> rids = fill(fid, bodies);
    FileInputStream in(fid);
    // An open stream has no current record until its first step: currentPin is still null.
    EXPECT_EQ(in.currentRid(), rid_t::null);
    Tuple t;
    bool eof = false;
    for (size_t i = 0; i < rids.size(); ++i) {
      ASSERT_EQ(in.getNextTuple(t, eof), 0);
      ASSERT_FALSE(eof);
      // The thread's counter is read between the step and currentRid, so the comparison covers
      // currentRid alone.
      const uint64_t before = smthread_t::running_stats().lock_request_cnt;
      ASSERT_EQ(in.currentRid(), rids[i]) << i;
      EXPECT_EQ(smthread_t::running_stats().lock_request_cnt, before);
      EXPECT_EQ(bytesOf(t), bodies[i]);
    }
    ASSERT_EQ(in.getNextTuple(t, eof), 0);
    EXPECT_TRUE(eof);
    EXPECT_EQ(in.currentRid(), rid_t::null);
  });
}

TEST_F(FileInputStreamTest, PinNextTupleStepsWithoutLoading) {
  inXct([&] {
    const stid_t fid = newFile();
    const std::vector<Bytes> bodies = {record(10, 1), record(20, 2)};
    const std::vector<rid_t> rids = fill(fid, bodies);
    FileInputStream in(fid);
    bool eof = false;
    // The first of two steps with no load between them; the record passed over is never copied.
    ASSERT_EQ(in.pinNextTuple(eof), 0);
    ASSERT_EQ(in.pinNextTuple(eof), 0);
    EXPECT_EQ(in.capacity(0), 0u) << "nothing was copied";
    EXPECT_EQ(in.getRid(), rids[1]);
    Tuple t;
    // Loads on demand the record the last step stopped at. Stepping and loading are separate, so a
    // caller can look at the record id first and pay for the copy only when it wants the body.
    ASSERT_EQ(in.getTuple(t), 0);
    EXPECT_EQ(bytesOf(t), bodies[1]);
    ASSERT_EQ(in.pinNextTuple(eof), 0);
    EXPECT_TRUE(eof);
    // The stream is still open at the end of the file, so the answer is 33 for the missing record
    // and not 51.
    EXPECT_EQ(in.getTuple(t), tarvRECORD_NOT_PINNED) << "no current record at the end";
  });
}

TEST_F(FileInputStreamTest, DestroyClosesTheStreamAndRemovesTheFile) {
  inXct([&] {
    const stid_t fid = newFile();
    fill(fid, {record(10, 1)});
    FileInputStream in(fid);
    // The stream is open here and is not closed by the caller: destroy closes it before removing
    // the file.
    ASSERT_EQ(in.destroy(), 0);
    EXPECT_EQ(in.isOpen, 0);
    // The constructor does not report a failed open, so the missing file first shows at the read
    // below, as 3.
    FileInputStream again(fid);
    Tuple t;
    bool eof = false;
    EXPECT_EQ(again.getNextTuple(t, eof), tarvSM_ERROR) << "the file is gone";
    EXPECT_NE(errors().find("Storage Manager Error"), std::string::npos) << errors();
  });
}

// Each case is a call on a fresh stream and the number it must return.
struct MisuseCase {
  const char* name;
  // Gets the stream and a file with one record; cases about a stream never opened ignore the file.
  // It returns the result of the last call, the one under test.
  std::function<int(FileInputStream&, const stid_t&)> call;
  // 0 marks a sequence that looks like misuse but must succeed, such as closing twice.
  int expected;
};

TEST_F(FileInputStreamTest, MisuseIsAnErrorReturn) {
  const std::vector<MisuseCase> cases = {
      {"open twice",
       [](FileInputStream& s, const stid_t& f) {
         // Set-up calls are checked inside the case, so a failure there is not mistaken for a
         // wrong result of the final call.
         EXPECT_EQ(s.open(f), 0);
         return s.open(f);
       },
       tarvINSTREAM_OPEN},
      {"read unopened",
       [](FileInputStream& s, const stid_t&) {
         Tuple t;
         bool eof = false;
         return s.getNextTuple(t, eof);
       },
       tarvINSTREAM_NOT_OPEN},
      {"read with header unopened",
       [](FileInputStream& s, const stid_t&) {
         Tuple t;
         bool eof = false;
         const char* h = nullptr;
         return s.getNextTupleAndHeader(h, t, eof);
       },
       tarvINSTREAM_NOT_OPEN},
      {"read after close",
       [](FileInputStream& s, const stid_t& f) {
         EXPECT_EQ(s.open(f), 0);
         EXPECT_EQ(s.close(), 0);
         Tuple t;
         bool eof = false;
         return s.getNextTuple(t, eof);
       },
       tarvINSTREAM_NOT_OPEN},
      {"close twice",
       [](FileInputStream& s, const stid_t& f) {
         EXPECT_EQ(s.open(f), 0);
         EXPECT_EQ(s.close(), 0);
         // The second close finds no scan and returns 0, so clean-up code may close without asking
         // whether the stream is open.
         return s.close();
       },
       0},
      {"reopen unopened", [](FileInputStream& s, const stid_t&) { return s.reopen(); },
       tarvINSTREAM_NOT_OPEN},
      {"current record unopened",
       [](FileInputStream& s, const stid_t&) {
         Tuple t;
         return s.getTuple(t);
       },
       tarvINSTREAM_NOT_OPEN},
      {"step unopened",
       [](FileInputStream& s, const stid_t&) {
         bool eof = false;
         return s.pinNextTuple(eof);
       },
       tarvINSTREAM_NOT_OPEN},
      {"current record before the first step",
       [](FileInputStream& s, const stid_t& f) {
         // Opening alone gives no current record. With the stream open the answer is 33, where the
         // same call on an unopened stream gives 51.
         EXPECT_EQ(s.open(f), 0);
         Tuple t;
         return s.getTuple(t);
       },
       tarvRECORD_NOT_PINNED},
      {"destroy never opened", [](FileInputStream& s, const stid_t&) { return s.destroy(); },
       tarvINSTREAM_NOT_OPEN},
      {"open again after close",
       [](FileInputStream& s, const stid_t& f) {
         EXPECT_EQ(s.open(f), 0);
         EXPECT_EQ(s.close(), 0);
         // The refusal to open twice depends on the stream being open, not on its having been
         // used, so after close the same object can open again.
         return s.open(f);
       },
       0},
  };
  inXct([&] {
    const stid_t fid = newFile();
    // With a record in the file, a refused read is due to the state of the stream and not to an
    // empty file.
    fill(fid, {record(10, 1)});
    for (const MisuseCase& c : cases) {
      // Errors stay recorded in the thread, so without clearing them the code checked below could
      // be left from an earlier case.
      clearErrors();
      // A new stream for each case, destroyed at the end of the pass, so no open scan or
      // remembered store carries over.
      FileInputStream s;
      EXPECT_EQ(c.call(s, fid), c.expected) << c.name;
      if (c.expected != 0) {
        EXPECT_EQ(errorCode(), c.expected) << c.name << ": the error is recorded";
      }
    }
  });
}

TEST_F(FileInputStreamTest, OpenTwiceKeepsTheFirstScan) {
  inXct([&] {
    const stid_t a = newFile();
    // Left empty on purpose of the check below: had the refused open switched the scan to this
    // file, the read would give no tuples instead of one.
    const stid_t b = newFile();
    fill(a, {record(10, 1)});
    FileInputStream in(a);
    EXPECT_EQ(in.open(b), tarvINSTREAM_OPEN);
    EXPECT_EQ(in.store(), a);
    const std::vector<Bytes> got = readAll(in);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], record(10, 1));
    EXPECT_EQ(in.isAfileStream(), 1);
  });
}

}  // namespace
