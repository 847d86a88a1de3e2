// VIDEO: the stored record per statistics state (offsets, padding, hostile
// records), the text form and both load phases for local and chunked
// videos, the export names and files, frame reads, statistics images
// (sound and hostile) and the display forms.
#include "video_adt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "media_fixture.h"

namespace {

using T = AdtInfo;

// A statistics image of the given (type, offset) entries.
std::string image(std::initializer_list<std::pair<uint8_t, uint32_t>> entries) {
  std::string s;
  auto be32 = [&s](uint32_t v) {
    // The shifts 24, 16, 8 and 0 put the highest byte first, the order in which w_be::load32
    // reads.
    for (int i = 24; i >= 0; i -= 8) s.push_back(static_cast<char>(v >> i));
  };
  be32(static_cast<uint32_t>(entries.size()));
  for (const auto& [type, offset] : entries) {
    s.push_back(static_cast<char>(type));
    // The padding is filled with a non-zero byte so that a reader taking it for part of the type
    // or offset would give wrong numbers. One entry makes an image of 4 + 8 = 12 bytes.
    s.append(3, '\x55');
    be32(offset);
  }
  return s;
}

std::string bytesOf(size_t n) {
  std::string s;
  // The bytes run 1, 8, 15 and so on. As 7 is odd, the pattern repeats only after 256 bytes, so
  // data read from a slightly wrong offset does not match.
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + 1));
  return s;
}

class Video : public MediaTest {
 protected:
  // v loaded from clip files of these bytes: first phase, then (with both)
  // the second.
  int load(VideoAdt& v, const std::string& data, const std::string& stats, bool both = true) {
    // Every load uses the same two file names, so a later load replaces the files of an earlier
    // one. Values still in their first phase would then read the newer statistics.
    put("clip.mpg", data);
    put("clip.mpg.stat", stats);
    // The access must be set before the second phase, which creates records through it when the
    // video is chunked.
    v.setAccessPtr(&access);
    if (int rc = readText(v, "<\"clip.mpg\";\"clip.mpg.stat\">", &AsciiStream::tarv_loadfiles))
      return rc;
    // With both false the value stays in file_name_valid, the statistics file sized but not read.
    return both ? v.intAdtAsciiToMemII(stores) : 0;
  }
  static uint32_t be(const Bytes& b, size_t at) { return w_be::load32(b.data() + at); }
  // The offset of the array record in a stored form: its rank word (1).
  static void expectArrayAt(const Bytes& b, size_t at, uint32_t length) {
    // Nine bytes are the rank word, the length word and the flag byte. A failing ASSERT here ends
    // this helper, not the test that called it.
    ASSERT_GE(b.size(), at + 9);
    EXPECT_EQ(be(b, at), 1u);
    EXPECT_EQ(be(b, at + 4), length);
  }
};

TEST_F(Video, NewValueIsTwentyBytesWithoutStatistics) {
  VideoAdt v;
  EXPECT_EQ(v.myType().baseType(), T::_VideoAdt);
  // The variables start at 9 so that the zeros below show that get_sizes wrote them.
  unsigned long data = 9, stat = 9;
  v.get_sizes(data, stat);
  EXPECT_EQ(data, 0u);
  EXPECT_EQ(stat, 0u);
  frame_entry_t* e = nullptr;
  int n = -1;
  EXPECT_EQ(v.stat_read(e, n), adtFAILURE);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(v._dbSize(), 20u);
  const Bytes b = stored(v);
  // State 3 stores no reference, so the array record follows the 8-byte header directly: rank 1,
  // length 0, the flag byte 1, then three zeros that bring its 9 bytes to 12.
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  std::unique_ptr<baseAdt> fresh(v.dupBaseType());
  EXPECT_NE(dynamic_cast<VideoAdt*>(fresh.get()), nullptr);
  baseAdt* made = nullptr;
  ASSERT_EQ(tarvAdtInfo.getInstance(AdtInfo::AttrType(T::_VideoAdt), made), 0);
  std::unique_ptr<baseAdt> hold(made);
  EXPECT_EQ(static_cast<VideoAdt*>(made)->state(), VideoAdt::none_valid);
  EXPECT_TRUE(tarvAdtInfo.isArrayBasedType(AdtInfo::AttrType(T::_VideoAdt)));
}

TEST_F(Video, ArrayRecordOffsetPerStatisticsState) {
  // file_name_valid: the first phase of a small video.
  VideoAdt named;
  ASSERT_EQ(load(named, "abc", image({{1, 0}}), false), 0);
  ASSERT_EQ(named.state(), VideoAdt::file_name_valid);
  Bytes b = stored(named);
  // One entry makes 4 + 8 = 12 bytes. The size is recorded although the statistics themselves are
  // not in the value yet.
  EXPECT_EQ(be(b, 0), 12u);
  EXPECT_EQ(be(b, 4), 2u);
  // The name, its NUL and zeros to the end of the 128-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 8), "clip.mpg.stat");
  // The name has 13 characters, so its NUL is at byte 21 and the remaining 115 bytes of the field
  // run to 136.
  EXPECT_EQ(Bytes(b.begin() + 8 + 13, b.begin() + 136), Bytes(128 - 13, 0));
  // 8 + 128 = 136 is already a multiple of 4, so no padding precedes the array.
  expectArrayAt(b, 136, 3);
  EXPECT_EQ(b.size(), 136u + 12u);

  // buffer_valid: 13 statistics bytes, the array at 24.
  VideoAdt local;
  // The extra character makes 13 bytes, which forces padding: 8 + 13 = 21 is rounded up to 24.
  const std::string stats = image({{1, 0}}) + "x";
  ASSERT_EQ(load(local, "abc", stats), 0);
  ASSERT_EQ(local.state(), VideoAdt::buffer_valid);
  b = stored(local);
  EXPECT_EQ(be(b, 0), 13u);
  EXPECT_EQ(be(b, 4), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 8, 13), stats);
  EXPECT_EQ(Bytes(b.begin() + 21, b.begin() + 24), Bytes(3, 0));
  expectArrayAt(b, 24, 3);
  // The video bytes start after the array's rank, length and flag byte, at 24 + 9 = 33.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 33, 3), "abc");
  EXPECT_EQ(b.size(), 24u + 12u);

  // rid_valid: a chunked video's statistics in a record of its own.
  VideoAdt big;
  // 5000 bytes are enough for the video to be chunked, which sends the statistics to a record of
  // their own.
  ASSERT_EQ(load(big, bytesOf(5000), image({{1, 0}, {2, 4000}})), 0);
  ASSERT_EQ(big.state(), VideoAdt::rid_valid);
  EXPECT_FALSE(big.islocal());
  b = stored(big);
  EXPECT_EQ(be(b, 4), 1u);
  TV_Oid oid;
  oid.fromBytes(b.data() + 8);
  EXPECT_EQ(oid, big.stats().stats_rid);
  // The stored id has to lead to a record that holds the statistics file byte for byte.
  ASSERT_NE(access.find(oid), nullptr);
  EXPECT_EQ(std::string(access.find(oid)->bytes.data(), access.find(oid)->bytes.size()),
            image({{1, 0}, {2, 4000}}));
  // The record id takes 20 bytes, so the array starts at 8 + 20 = 28, again without padding.
  expectArrayAt(b, 28, 5000);
  EXPECT_EQ(b[36], 0);  // chunked: no flag bit

  // Every form reads back to itself, and estSize measures it.
  for (VideoAdt* v : {&named, &local, &big}) {
    const Bytes form = stored(*v);
    VideoAdt back;
    back.setAccessPtr(&access);
    // The first read gives the length as unknown, so the value returned in len comes from the
    // record alone.
    int len = -1;
    ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(form.data()), len, false), 0);
    EXPECT_EQ(len, static_cast<int>(form.size()));
    EXPECT_EQ(back.state(), v->state());
    EXPECT_EQ(back.get_stat_size(), v->get_stat_size());
    EXPECT_EQ(stored(back), form);
    int est = 0;
    VideoAdt probe;
    EXPECT_EQ(probe.estSize(reinterpret_cast<const char*>(form.data()),
                            static_cast<int>(form.size()), est),
              0);
    EXPECT_EQ(est, static_cast<int>(form.size()));
    // The probe is still without statistics, which shows that estSize measures the bytes without
    // loading them.
    EXPECT_EQ(probe.state(), VideoAdt::none_valid);
    len = static_cast<int>(form.size());
    EXPECT_EQ(back.dbToMem(reinterpret_cast<const char*>(form.data()), len, false), 0);
    // One byte less than the form must be refused in all three states, whether inline bytes, a
    // record id or a name precede the array.
    len = static_cast<int>(form.size()) - 1;
    EXPECT_EQ(back.dbToMem(reinterpret_cast<const char*>(form.data()), len, false),
              adtCORRUPT_ADT_DATA);
    len = static_cast<int>(form.size());
    EXPECT_EQ(back.deLinearize(1, reinterpret_cast<const char*>(form.data()), len, false),
              adtNOT_IMPLEMENTED);
  }
}

TEST_F(Video, HostileRecordsAreRefusedWithoutReadingPastThem) {
  VideoAdt local;
  ASSERT_EQ(load(local, "abc", image({{1, 0}})), 0);
  // The sound record has 32 bytes: the header, 12 statistics bytes, and the array record at 20
  // with 9 + 3 bytes. The cases below each change one thing in it, except the one built by hand.
  const Bytes good = stored(local);
  struct Case {
    const char* what;
    Bytes bytes;
    int length;
  };
  Bytes hugeStats = good;
  // This size puts the array at 0x7FFFFFF8, far beyond the 32 bytes given.
  w_be::store32(hugeStats.data(), 0x7FFFFFF0);
  Bytes longStats = good;
  // A size of 32 would end the statistics at 40, just past the record, so a check against the
  // record's length without the header would miss it.
  w_be::store32(longStats.data(), static_cast<uint32_t>(good.size()));
  Bytes badState = good;
  // 4 is the first number after none_valid, the last state.
  w_be::store32(badState.data() + 4, 4);
  Bytes noNul = ArrayTest::be32({0, 2});
  // The resize fills the whole name field with letters and leaves no NUL. An empty array record
  // with its padding follows, so the lengths are all in order and the name is what gets refused.
  noNul.resize(8 + 128, 'a');
  append(noNul, ArrayTest::header({0}, 1));
  noNul.resize(noNul.size() + 3);
  Bytes badArray = good;
  // With 12 statistics bytes the array record starts at 20, and its first word is the rank.
  w_be::store32(badArray.data() + 20, 9);  // rank 9
  const Case cases[] = {
      {"statistics longer than the record", hugeStats, static_cast<int>(hugeStats.size())},
      {"statistics reaching past the array", longStats, static_cast<int>(longStats.size())},
      {"unknown state", badState, static_cast<int>(badState.size())},
      {"file name without its NUL", noNul, static_cast<int>(noNul.size())},
      {"bad array record", badArray, static_cast<int>(badArray.size())},
      {"header cut", Bytes(good.begin(), good.begin() + 6), 6},
      {"negative length", good, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoAdt v;
    // dbToMem takes the length by reference, so it gets a copy and the case stays constant.
    int len = c.length;
    EXPECT_EQ(v.dbToMem(reinterpret_cast<const char*>(c.bytes.data()), len, false),
              adtCORRUPT_ADT_DATA);
    // A refused record must leave the new value as it was: no state, no size and no buffer.
    EXPECT_EQ(v.state(), VideoAdt::none_valid);
    EXPECT_EQ(v.get_stat_size(), 0u);
    EXPECT_EQ(v.stats().stats_buffer, nullptr);
  }
}

TEST_F(Video, FirstPhaseSizesBothFilesAndTheSecondLoadsTheStatistics) {
  VideoAdt v;
  const std::string stats = image({{1, 0}, {3, 2}});
  ASSERT_EQ(load(v, "abcdef", stats, false), 0);
  EXPECT_EQ(v.get_data_size(), 6u);
  EXPECT_EQ(v.get_stat_size(), stats.size());
  EXPECT_TRUE(v.islocal());
  EXPECT_STREQ(v.stats().stats_file_name, "clip.mpg.stat");
  // The statistics are read only now: a changed file is what counts.
  put("clip.mpg.stat", image({{9, 1}, {8, 5}}));
  // The replacement image has two entries and so the same 20 bytes as the first, which matters
  // because the length to read was fixed in the first phase.
  ASSERT_EQ(v.intAdtAsciiToMemII(stores), 0);
  EXPECT_EQ(v.state(), VideoAdt::buffer_valid);
  frame_entry_t* e = nullptr;
  int n = 0;
  ASSERT_EQ(v.stat_read(e, n), 0);
  // stat_read hands over its array, so the test must release it with delete[], as this unique_ptr
  // does.
  std::unique_ptr<frame_entry_t[]> hold(e);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(e[0].type, 9);
  EXPECT_EQ(e[0].offset, 1u);
  EXPECT_EQ(e[1].type, 8);
  EXPECT_EQ(e[1].offset, 5u);
  // A second run changes nothing but the array's (local: nothing).
  EXPECT_EQ(v.intAdtAsciiToMemII(stores), 0);
  EXPECT_EQ(v.state(), VideoAdt::buffer_valid);

  // A statistics file that shrank between the phases.
  VideoAdt cut;
  ASSERT_EQ(load(cut, "abc", image({{1, 0}, {2, 1}}), false), 0);
  put("clip.mpg.stat", "abc");
  // The first phase recorded 20 bytes and the file now has 3, so the read comes up short. The
  // value keeps its file name instead of taking a partial image.
  EXPECT_EQ(cut.intAdtAsciiToMemII(stores), adtEND_OF_FILE);
  EXPECT_EQ(cut.state(), VideoAdt::file_name_valid);

  // The string scheme has no list delimiters; a load file's text does.
  VideoAdt s;
  EXPECT_EQ(readText(s, "\"clip.mpg\";\"clip.mpg.stat\""), 0);
  EXPECT_EQ(s.state(), VideoAdt::file_name_valid);
  struct Bad {
    const char* text;
    int rc;
  } bad[] = {
      {"\"missing.mpg\";\"clip.mpg.stat\"", adtFILE_OPEN_FAILURE},
      {"\"clip.mpg\";\"missing.stat\"", adtFILE_OPEN_FAILURE},
      {"\"/etc/passwd\";\"clip.mpg.stat\"", adtFILE_OPEN_FAILURE},
      {"\"clip.mpg\";\"../outside.stat\"", adtFILE_OPEN_FAILURE},
  };
  // The file outside the root really exists, so its refusal below comes from where it lies and not
  // from its absence.
  put("../outside.stat", "1234");
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    VideoAdt w;
    EXPECT_EQ(readText(w, b.text), b.rc);
    // A missing statistics file is noticed after the video has been loaded, yet the state must
    // still not claim a file name.
    EXPECT_NE(w.state(), VideoAdt::file_name_valid);
  }
  // A name of 128 characters does not fit the text's 128-byte buffer.
  VideoAdt longName;
  std::string pending;
  EXPECT_NE(readText(longName, "\"" + std::string(128, 'a') + "\";\"clip.mpg.stat\"",
                     &AsciiStream::tarv_string, &pending),
            0);
  EXPECT_NE(longName.state(), VideoAdt::file_name_valid);
  // A direct call does not pass through the text reader, so this reaches the method's own length
  // check: 128 characters plus the NUL do not fit.
  EXPECT_EQ(longName.videoAdtAsciiToMem("clip.mpg", std::string(128, 'a').c_str()),
            adtINPUT_DATA_CORRUPT);
}

TEST_F(Video, StoredFileNameOutsideTheDataRootIsNeverOpened) {
  VideoAdt v;
  ASSERT_EQ(load(v, "abc", image({}), false), 0);
  Bytes b = stored(v);
  for (const char* name : {"/etc/passwd", "../outside.stat"}) {
    SCOPED_TRACE(name);
    put("../outside.stat", image({{1, 2}}));
    Bytes hostile = b;
    // Clearing the whole field first leaves a NUL after the shorter name; without one dbToMem
    // would refuse the record before any file is opened.
    std::memset(hostile.data() + 8, 0, 128);
    std::memcpy(hostile.data() + 8, name, std::strlen(name));
    VideoAdt w;
    w.setAccessPtr(&access);
    // The record loads because the name is well formed; dbToMem does not look at where it points.
    // The refusal comes when the second phase opens the file.
    ASSERT_EQ(ArrayTest::load(w, hostile), 0);
    EXPECT_EQ(w.intAdtAsciiToMemII(stores), adtFILE_OPEN_FAILURE);
    EXPECT_EQ(w.state(), VideoAdt::file_name_valid);
  }
}

TEST_F(Video, StatisticsImagesAreCheckedAgainstTheirLength) {
  struct Case {
    const char* what;
    std::string image;
    int rc;
    int count;
  } cases[] = {
      {"four zero bytes", std::string(4, '\0'), 0, 0},
      {"one entry and trailing bytes", image({{7, 99}}) + "tail", 0, 1},
      {"three bytes", std::string(3, '\0'), adtFAILURE, 0},
      {"empty", "", adtFAILURE, 0},
      {"negative count", std::string("\xff\xff\xff\xff", 4), adtFAILURE, 0},
      {"count beyond the entries", image({{1, 0}}).replace(3, 1, "\x02"), adtFAILURE, 0},
      {"huge count", std::string("\x1f\xff\xff\xff", 4) + std::string(8, 'e'), adtFAILURE, 0},
      {"last entry cut", image({{1, 0}, {2, 3}}).substr(0, 19), adtFAILURE, 0},
  };
  // Some numbers behind the cases: a count of 2 needs 4 + 16 = 20 bytes, so both the 12-byte image
  // and the one cut to 19 are refused. The huge count 0x1FFFFFFF asks for 4294967292 bytes and has
  // 12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both places the image can come from are tried, the value's own buffer and the separate
    // record, since statsImage fetches them differently.
    for (bool chunked : {false, true}) {
      VideoAdt v;
      // Loading succeeds even for a malformed image because the second phase copies the bytes
      // without looking at them; the check belongs to stat_read.
      ASSERT_EQ(load(v, chunked ? bytesOf(3000) : "ab", c.image), 0);
      EXPECT_EQ(v.state(), chunked ? VideoAdt::rid_valid : VideoAdt::buffer_valid);
      frame_entry_t* e = nullptr;
      int n = -1;
      EXPECT_EQ(v.stat_read(e, n), c.rc);
      std::unique_ptr<frame_entry_t[]> hold(e);
      if (c.rc == 0) {
        EXPECT_EQ(n, c.count);
        // This holds for a count of 0 as well: success hands out an array even when it has no
        // entries.
        ASSERT_NE(e, nullptr);
        if (c.count == 1) {
          EXPECT_EQ(e[0].type, 7);
          EXPECT_EQ(e[0].offset, 99u);
        }
      } else {
        EXPECT_EQ(e, nullptr);
      }
    }
  }
}

TEST_F(Video, StatisticsRecordFailures) {
  VideoAdt v;
  ASSERT_EQ(load(v, bytesOf(3000), image({{1, 2}})), 0);
  ASSERT_EQ(v.state(), VideoAdt::rid_valid);
  frame_entry_t* e = nullptr;
  int n = 0;
  // The failure is set after loading, so it hits the read of the statistics record and not the
  // load itself.
  access.failAt(MemAccess::kGet);
  EXPECT_EQ(v.stat_read(e, n), adtSM_ERROR);
  // A record of another length than the value says.
  access.find(v.stats().stats_rid)->bytes.push_back('x');
  EXPECT_NE(v.stat_read(e, n), 0);
  EXPECT_EQ(e, nullptr);
  // The record cannot be created: the value keeps its file name.
  VideoAdt w;
  put("big.mpg", bytesOf(3000));
  put("big.stat", image({}));
  w.setAccessPtr(&access);
  ASSERT_EQ(readText(w, "\"big.mpg\";\"big.stat\""), 0);
  // The array's chunks and directory are records too; fail the statistics'
  // own, the last one made.
  VideoAdt probe;
  probe.setAccessPtr(&access);
  ASSERT_EQ(readText(probe, "\"big.mpg\";\"big.stat\""), 0);
  // The probe loads the same files as w and serves as a rehearsal: the creations it needs tell
  // which one to fail for w.
  const int before = access.count(MemAccess::kCreate);
  ASSERT_EQ(probe.intAdtAsciiToMemII(stores), 0);
  const int made = access.count(MemAccess::kCreate) - before;
  // The count includes the statistics record, so failing number made lets the array's records
  // through and stops at the last.
  access.failAt(MemAccess::kCreate, made);
  EXPECT_EQ(w.intAdtAsciiToMemII(stores), adtFAILURE);
  EXPECT_EQ(w.state(), VideoAdt::file_name_valid);
}

TEST_F(Video, ExportWritesBothFilesUnderTheStemWithMode0640) {
  std::filesystem::create_directory(root + "/out");
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {{"local", "frame-bytes"}, {"chunked", bytesOf(4000)}};
  const std::string stats = image({{1, 0}, {2, 5}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoAdt v;
    ASSERT_EQ(load(v, c.data, stats), 0);
    // The code starts at -1 so that the 0 checked below must come from the export.
    int rc = -1;
    EXPECT_EQ(writeText(v, &AsciiStream::tarv_loadfiles, "out/clip7", &rc),
              "<\"out/clip7.mpg\";\"out/clip7.mpg.stat\">");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get(root + "/out/clip7.mpg"), c.data);
    EXPECT_EQ(get(root + "/out/clip7.mpg.stat"), stats);
    struct stat st;
    ASSERT_EQ(::stat((root + "/out/clip7.mpg.stat").c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(writeText(v, &AsciiStream::tarv_string, "out/s"), "\"out/s.mpg\";\"out/s.mpg.stat\"");
    // The files are removed so that the chunked case cannot pass on what the local case wrote.
    std::filesystem::remove(root + "/out/clip7.mpg");
    std::filesystem::remove(root + "/out/clip7.mpg.stat");
  }
  // Statistics never loaded: the text and the video are written, then error 1.
  VideoAdt named;
  // Stopping after the first phase leaves the statistics as a file name, for which statsImage has
  // no image to give.
  ASSERT_EQ(load(named, "abc", stats, false), 0);
  int rc = 0;
  EXPECT_EQ(writeText(named, &AsciiStream::tarv_loadfiles, "out/n", &rc),
            "<\"out/n.mpg\";\"out/n.mpg.stat\">");
  EXPECT_EQ(rc, adtFAILURE);
  EXPECT_EQ(get(root + "/out/n.mpg"), "abc");
  // Stems: 118 characters fit, 119 are refused before anything is written;
  // nothing is written outside the data root.
  VideoAdt v;
  ASSERT_EQ(load(v, "abc", stats), 0);
  const std::string stem118(118, 's');
  // 118 characters and the 9 of ".mpg.stat" make 127, the longest name allowed.
  EXPECT_EQ(writeText(v, &AsciiStream::tarv_string, stem118.c_str(), &rc),
            "\"" + stem118 + ".mpg\";\"" + stem118 + ".mpg.stat\"");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(get(root + "/" + stem118 + ".mpg.stat"), stats);
  const std::string stem119(119, 't');
  // The text stays empty because the stem is measured before the opening delimiter is written.
  EXPECT_EQ(writeText(v, &AsciiStream::tarv_string, stem119.c_str(), &rc), "");
  EXPECT_EQ(rc, adtBAD_PARAMS);
  EXPECT_FALSE(std::filesystem::exists(root + "/" + stem119 + ".mpg"));
  // The absolute path is tried first and then a relative one that climbs out of the root; neither
  // may create a file.
  writeText(v, &AsciiStream::tarv_string, (base + "/escape").c_str(), &rc);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(std::filesystem::exists(base + "/escape.mpg"));
  writeText(v, &AsciiStream::tarv_string, "../escape", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(std::filesystem::exists(base + "/escape.mpg"));
}

TEST_F(Video, MpgReadBounds) {
  // The smaller video is kept local and the larger one chunked, so the same bounds are tried on
  // both kinds of storage.
  for (size_t size : {size_t{100}, size_t{5000}}) {
    SCOPED_TRACE(size);
    const std::string data = bytesOf(size);
    VideoAdt v;
    ASSERT_EQ(load(v, data, image({})), 0);
    const int L = static_cast<int>(size);
    struct Case {
      int offset, length, rc;
    } cases[] = {
        {0, 10, 10}, {L - 10, 100, 10}, {L, 5, 0},   {L + 1, 5, 0},     {0, L + 50, L},
        {5, 0, 0},   {-1, 5, -1},       {0, -1, -1}, {INT32_MAX, 5, 0}, {L - 1, INT32_MAX, 1}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.offset);
      // The buffer is filled with a marker and is longer than the video, so a byte written past
      // the returned count shows up at buf[c.rc].
      std::string buf(static_cast<size_t>(L) + 64, '#');
      // For offset L - 1 and length INT32_MAX the count is the smaller of the length and the 1
      // byte left. Adding offset and length instead would overflow an int.
      EXPECT_EQ(v.mpg_read(c.offset, c.length, buf.data()), c.rc);
      if (c.rc > 0) {
        EXPECT_EQ(buf.substr(0, c.rc), data.substr(c.offset, c.rc));
        EXPECT_EQ(buf[c.rc], '#');
      }
    }
  }
}

TEST_F(Video, DisplayForms) {
  struct Case {
    size_t size;
    const char* text;
  } cases[] = {{0, "(video:0 KB)"}, {999, "(video:0 KB)"}, {5000, "(video:5 KB)"}};
  for (const Case& c : cases) {
    VideoAdt v;
    // The empty image still has its 4-byte count of zero, so the statistics are valid while the
    // size of the video varies.
    ASSERT_EQ(load(v, bytesOf(c.size), image({})), 0);
    char buf[32];
    ASSERT_EQ(v.memToPGStr(buf, sizeof buf, false), 0);
    EXPECT_STREQ(buf, c.text);
    ASSERT_EQ(v.memToTVStr(buf, sizeof buf, nullptr, false), 0);
    EXPECT_STREQ(buf, c.text);
  }
  // 1 999 999 bytes: 1999 KB, 15 characters; the NUL needs a 16th byte.
  VideoAdt big;
  ASSERT_EQ(load(big, std::string(1999999, 'v'), image({})), 0);
  char buf[16];
  // The marker shows that the refused call leaves the start of the buffer untouched.
  std::memset(buf, '#', sizeof buf);
  // A size of 15 would hold the characters but not the NUL, so the call must fail rather than
  // shorten the text.
  EXPECT_EQ(big.memToPGStr(buf, 15, false), adtPGSTR_BUF_OVERFLOW);
  EXPECT_EQ(buf[0], '#');
  ASSERT_EQ(big.memToPGStr(buf, 16, false), 0);
  EXPECT_STREQ(buf, "(video:1999 KB)");
  testing::internal::CaptureStdout();
  EXPECT_EQ(big.print("clip"), 0);
  // The 4 bytes of statistics are the frame count of the empty table.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "clip :\n\tsize of video data: 1999999\t, size of video stats: 4\n");
}

TEST_F(Video, EqualityIsTheVideoBytesAlone) {
  VideoAdt a, b, c;
  ASSERT_EQ(load(a, "same", image({{1, 0}})), 0);
  // The statistics differ from those of the first value in count and length, yet the two must be
  // equal because their video bytes are.
  ASSERT_EQ(load(b, "same", image({})), 0);
  // Here it is the other way round: the same statistics with different video bytes of the same
  // length.
  ASSERT_EQ(load(c, "diff", image({{1, 0}})), 0);
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.equal(c));
  EXPECT_TRUE(a.notEqual(c));
  std::unique_ptr<baseAdt> copy(a.clone());
  EXPECT_TRUE(copy->equal(a));
  // The clone has its statistics inline too, so cloning carries the state along with the video
  // bytes.
  EXPECT_EQ(static_cast<VideoAdt&>(*copy).state(), VideoAdt::buffer_valid);
}

}  // namespace
