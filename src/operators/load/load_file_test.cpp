// LoadFile through the factory of a data server of this process: the files
// shared out over the instances, the rows stored on each instance's disk
// and counted for the catalog, empty files named in one warning, and data
// file names that would lead out of the data root refused.
#include "load/load_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_desc.h"
#include "data_source.h"
#include "integer_adt.h"
#include "pred_expr.h"
#include "probe_operators.h"
#include "session_fakes.h"
#include "valise.h"
// The tuple layer's fixture, not the catalog's of the same name.
#include "../../tuples/testing/relation_fixture.h"
#include "relation_world.h"
#include "store_lookup.h"

namespace {

using operators_testing::placementOf;
using operators_testing::RecordBytes;
using operators_testing::RelationWorld;

TEST(LoadFileShare, InstanceKTakesEveryNthFileFromK) {
  struct Case {
    int files, k, n;
    std::vector<int> mine;
  };
  // The third case has fewer files than instances, so instance 2 gets nothing. In the fourth the
  // first step, from 0 to 3, already lands behind the last file.
  const Case cases[] = {
      {5, 0, 2, {0, 2, 4}}, {5, 1, 2, {1, 3}}, {1, 2, 3, {}}, {3, 0, 3, {0}}, {0, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.files << " files, " << c.k << " of " << c.n);
    EXPECT_EQ(LoadFile::shareOf(c.files, c.k, c.n), c.mine);
  }
}

// Relations of a database named db, none of them temporary.
class Relations : public FakeRelations {
 public:
  using FakeRelations::FakeRelations;
  // The name is part of the store name, which is why stored looks for db.R.
  const char* name() const override { return "db"; }
  int isTempExtent(const char*, bool& answer) override {
    answer = false;
    return 0;
  }
};

// Gives each test a fresh directory as the data root and a relation R of two integers. A test
// writes its files there, runs a load over chosen disks, and compares the records found on each
// disk with the bytes row builds.
class LoadFileTest : public TupleTest {
 protected:
  void SetUp() override {
    TupleTest::SetUp();
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array, and root
    // is set only after the call.
    char pattern[] = "/tmp/tarv_loadfile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
    rels.add("R", {{"a", AdtInfo::_Int4Adt, true}, {"b", AdtInfo::_Int4Adt, true}}, 1);
  }
  // The data root is a setting shared by the whole process. It is reset before the directory goes,
  // so that a later test does not inherit a root that no longer exists.
  void TearDown() override {
    (void)DataFiles::setRoot(nullptr);
    std::filesystem::remove_all(root);
    TupleTest::TearDown();
  }
  // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
  // is complete when the load opens it.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root + "/" + name) << text;
  }
  // The stored form of a row of R.
  RecordBytes row(int32_t a, int32_t b) {
    // Built from the attributes and fixed length that the catalog reports for R, so that a stored
    // record can be compared byte for byte.
    std::vector<AttrRec> attrs = rels.attrsOf("R");
    Int4Adt va(a), vb(b);
    baseAdt* values[2] = {&va, &vb};
    Tuple t;
    EXPECT_EQ(t.buildTupleData(2, attrs.data(), values, rels.rec("R").fixedObjLen, true), 0);
    // The bytes are copied out because the tuple ends with this function.
    return RecordBytes(t.body(), t.body() + t.length());
  }
  // A load of R from names, one instance on each disk of node 0 that
  // disks lists, each storing into R's file on its disk.
  static std::unique_ptr<LoadFile> load(const std::vector<std::string>& names,
                                        std::vector<int> disks) {
    std::vector<char_array_t> list;
    for (const std::string& n : names) list.emplace_back(n.c_str(), "");
    auto op = std::make_unique<LoadFile>();
    EXPECT_EQ(op->initialize(char_array_t("R", ""), static_cast<int>(list.size()), list.data()), 0);
    // Operator and output get the same disks, one node with the listed ones, so that what a disk
    // holds afterwards shows which instance read which file.
    op->setPlacement(placementOf({disks}));
    op->setOutputInfo(SplitPolicy(), placementOf({disks}), true);
    return op;
  }
  // R's records on disk d, read in the session's transaction.
  std::vector<RecordBytes> stored(RelationWorld& w, int disk) {
    // The lookup's findings are kept outside the operator, so those of an earlier call are cleared
    // first.
    operators_testing::storesSeen().clear();
    operators_testing::LendCode lend(tarv_op_t::SCAN);
    operators_testing::StoreLookup look;
    look.names = {"db.R"};
    look.readRecords = true;
    look.setPlacement(placementOf({{disk}}));
    // An ASSERT cannot be used in a function that returns a value. A failed lookup is reported
    // here, and the test goes on with whatever was recorded.
    EXPECT_EQ(w.run(look).wait, 0);
    return operators_testing::recordsSeen()[{disk, "db.R"}];
  }
  // The queue holds plain pointers that the test has to delete. Call it last, since an entry taken
  // from the queue dangles afterwards.
  void dropStats(RelationWorld& w) {
    for (stats_entry_t* s : w.session.stats_queue) delete s;
    w.session.stats_queue.clear();
  }

  std::string root;
  FakeCatalog types;
  // Declared after types, which it is built from: members are constructed in the order of their
  // declaration.
  Relations rels{types};
};

TEST_F(LoadFileTest, FiveFilesOverTwoInstancesGoOneThreeFiveAndTwoFour) {
  RelationWorld w(2, 2);
  w.session.catObj = &rels;
  std::vector<std::string> names;
  for (int i = 1; i <= 5; ++i) {
    names.push_back("f" + std::to_string(i));
    write(names.back(), std::to_string(i) + "\n" + std::to_string(-10 * i) + "\n\n");
  }
  auto op = load(names, {0, 1});
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  // The order counts here as well: instance 0 has positions 0, 2 and 4 and must store f1, f3 and
  // f5 in that order.
  EXPECT_EQ(stored(w, 0), (std::vector<RecordBytes>{row(1, -10), row(3, -30), row(5, -50)}));
  EXPECT_EQ(stored(w, 1), (std::vector<RecordBytes>{row(2, -20), row(4, -40)}));
  // Two instances replied, yet the session gets a single entry with their sums.
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  const stats_entry_t* s = w.session.stats_queue.back();
  EXPECT_EQ(s->opcode, tarv_op_t::LOADFILE);
  EXPECT_STREQ(s->resultExtentName, "R");
  EXPECT_EQ(s->updateStats._objCnt, 5);
  // Both columns are integers, so all five rows have the same length and any one of them gives the
  // size.
  EXPECT_EQ(s->updateStats._bytesLoaded, 5 * static_cast<int32_t>(row(1, 1).size()));
  dropStats(w);
}

TEST_F(LoadFileTest, FewerFilesThanInstancesLeavesTheOthersEmptyAndSucceeding) {
  RelationWorld w(2, 2);
  w.session.catObj = &rels;
  write("only", "7\n8\n");
  auto op = load({"only"}, {0, 1});
  const auto r = w.run(*op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  EXPECT_EQ(stored(w, 0), (std::vector<RecordBytes>{row(7, 8)}));
  // The instance on disk 1 has no file at all. That is a success, unlike a file that is present
  // but holds no row, which fails the load.
  EXPECT_TRUE(stored(w, 1).empty());
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  EXPECT_EQ(w.session.stats_queue.back()->updateStats._objCnt, 1);
  dropStats(w);
}

TEST_F(LoadFileTest, ThePolygonUniverseCoversEveryInstancesPolygons) {
  rels.add("P", {{"id", AdtInfo::_Int4Adt, true}, {"shape", AdtInfo::_ClosedPolygonAdt, true}}, 3);
  RelationWorld w(2, 2);
  w.session.catObj = &rels;
  // The two polygons of p1 span -4 to 10 in x and 0 to 10 in y.
  write("p1", "1\n<0 0,10 0,0 10>\n\n2\n<-4 2,1 2,1 3>\n");
  // The polygon of p2 spans 50 to 70 and 60 to 80, apart from the others, so the joined box is
  // right only if both instances' boxes went into it.
  write("p2", "3\n<50 60,70 60,50 80>\n");
  std::vector<char_array_t> list = {char_array_t("p1", ""), char_array_t("p2", "")};
  // Set up by hand because the fixture's load is tied to R.
  LoadFile op;
  ASSERT_EQ(op.initialize(char_array_t("P", ""), 2, list.data()), 0);
  op.setPlacement(placementOf({{0, 1}}));
  op.setOutputInfo(SplitPolicy(), placementOf({{0, 1}}), true);
  const auto r = w.run(op);
  ASSERT_EQ(r.wait, 0) << r.errorText;
  ASSERT_EQ(w.session.stats_queue.size(), 1u);
  const stats_entry_t* s = w.session.stats_queue.back();
  EXPECT_EQ(s->updateStats._objCnt, 3);
  EXPECT_EQ(s->updateUniverse, TarvRectangle(-4, 0, 70, 80));
  dropStats(w);
}

TEST_F(LoadFileTest, EmptyFilesAreNamedInOneWarningAndNothingIsStored) {
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  write("full", "1\n2\n");
  write("none", "");
  // Spaces, tabs and line ends alone count as empty too.
  write("blank", "  \n\n \t\n");
  auto op = load({"full", "none", "blank"}, {0});
  const auto r = w.run(*op);
  EXPECT_EQ(r.wait, tarvLOCAL_SERVER_ERR) << r.errorText;
  EXPECT_NE(r.errorText.find("Can't open the input file containing ascii data."), std::string::npos)
      << r.errorText;
  EXPECT_NE(r.errorText.find("WARNING:  File none is either missing or empty.\n"),
            std::string::npos)
      << r.errorText;
  EXPECT_NE(r.errorText.find("WARNING:  File blank is either missing or empty.\n"),
            std::string::npos)
      << r.errorText;
  // The warning must list just the two files without rows.
  EXPECT_EQ(r.errorText.find("File full"), std::string::npos) << r.errorText;
  // The row of the file full must not remain either: the load fails as a whole.
  EXPECT_TRUE(stored(w, 0).empty());
  dropStats(w);
}

TEST_F(LoadFileTest, NamesLeadingOutOfTheDataRootAreRefused) {
  // A sibling of the root whose path begins with the root's own text, so comparing leading
  // characters alone would take it for a path inside.
  const std::string outside = root + "_outside";
  std::filesystem::create_directory(outside);
  // Three of the four names below lead to this file. It exists and holds a proper row, so for them
  // the refusal cannot come from a missing file.
  std::ofstream(outside + "/x") << "1\n2\n";
  std::filesystem::create_directory_symlink(outside, root + "/out");
  // Has to exist so that the path through sub and back up can be followed at all.
  std::filesystem::create_directory(root + "/sub");
  RelationWorld w(1, 1);
  w.session.catObj = &rels;
  for (const std::string& name :
       {outside + "/x",
        std::string("../") + std::filesystem::path(outside).filename().string() + "/x",
        std::string("sub/../../x"), std::string("out/x")}) {
    SCOPED_TRACE(name);
    auto op = load({name}, {0});
    // The names share one world, so the checks and dropStats in each round leave it clean for the
    // next.
    const auto r = w.run(*op);
    EXPECT_NE(r.wait, 0) << "a file outside the data root was read";
    EXPECT_TRUE(stored(w, 0).empty());
    dropStats(w);
  }
  // TearDown removes only what lies beneath the root, and this directory lies beside it.
  std::filesystem::remove_all(outside);
}

TEST_F(LoadFileTest, TheMessageCarriesOneReferencePerAttributeTheFilesAndTheSession) {
  rels.add("V", {{"id", AdtInfo::_Int4Adt, true}, {"s", AdtInfo::_StringAdt, true}}, 2);
  ClientDesc session(-1);
  session.catObj = &rels;
  // The settings get values that differ from one another and from the defaults, so a swapped or
  // skipped item would show.
  session.ftp_in_addr = 0x7f000001;
  session.ftp_port = 4711;
  session.SetLoadDir("loads");
  const char_array_t names[] = {char_array_t("a.txt", ""), char_array_t("b.gz", "")};
  // Declared outside the session because the bytes are read back after the session's thread has
  // finished.
  Valise v;
  session_testing::run_session(session, [&](tarvthread_t&) {
    LoadFile op;
    ASSERT_EQ(op.initialize(char_array_t("V", ""), 2, names), 0);
    ASSERT_EQ(op.pack(v), 0);
    EXPECT_EQ(op.statsEntry()->opcode, tarv_op_t::LOADFILE);
    EXPECT_STREQ(op.statsEntry()->resultExtentName, "V");
  });
  Valise in(v.data(), v.size(), Valise::Source::received);
  int32_t code = 0, count = 0, fixed = 0, files = 0, port = 0;
  const char *db = nullptr, *rel = nullptr;
  in.unpackAnInt(code);
  in.unpackAString(db);
  in.unpackAString(rel);
  in.unpackAnInt(count);
  EXPECT_EQ(code, tarv_op_t::LOADFILE);
  EXPECT_STREQ(db, "db");
  EXPECT_STREQ(rel, "V");
  ASSERT_EQ(count, 2);
  const std::vector<AttrRec> attrs = rels.attrsOf("V");
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    PredExpr x;
    // The items have no markers between them: after one failed read the rest would be read out of
    // step, so the test stops here.
    ASSERT_EQ(x.unpack(in), 0);
    ASSERT_TRUE(x.isAttribute());
    EXPECT_EQ(x.attr()->offset(), attrs[static_cast<size_t>(i)].offset);
    EXPECT_EQ(x.attr()->size(), attrs[static_cast<size_t>(i)].length);
    EXPECT_EQ(x.attr()->attrNum(), static_cast<uint32_t>(i));
    EXPECT_EQ(x.attr()->chase(), i == 1) << "the string is of variable length";
    EXPECT_TRUE(x.attr()->leftFlag());
  }
  EXPECT_EQ(attrs[1].length, -1);
  // Then each column's declared type, in its text form.
  for (const char* want : {"INT", "STRING"}) {
    const char* got = nullptr;
    in.unpackAString(got);
    EXPECT_STREQ(got, want);
  }
  in.unpackAnInt(fixed);
  EXPECT_EQ(fixed, rels.rec("V").fixedObjLen);
  in.unpackAnInt(files);
  ASSERT_EQ(files, 2);
  for (const char* want : {"a.txt", "b.gz"}) {
    const char* got = nullptr;
    in.unpackAString(got);
    EXPECT_STREQ(got, want);
  }
  uint32_t addr = 0;
  const char* dir = nullptr;
  in.unpackAUInt(addr);
  in.unpackAnInt(port);
  in.unpackAString(dir);
  EXPECT_EQ(addr, 0x7f000001u);
  EXPECT_EQ(port, 4711);
  EXPECT_STREQ(dir, "loads");
  EXPECT_EQ(in.error(), 0);
  // With the load directory the message is used up, which shows that pack leaves the common part
  // to its caller.
  EXPECT_EQ(in.remaining(), 0u);
}

// One instance's reply as end writes it.
std::vector<uint8_t> replyOf(int32_t tuples, int32_t bytes, const TarvRectangle& box) {
  LoadFile op;
  op.outputStats = Statistics{tuples, bytes};
  op.universe = box;
  Valise v;
  EXPECT_EQ(op.end(v), 0);
  // Copied because the message ends with this function.
  return std::vector<uint8_t>(v.data(), v.data() + v.size());
}

TEST(LoadFileStats, RepliesSumTheCountsAndJoinTheBoxesOfEveryInstance) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    LoadFile op;
    // Three nodes with one instance each, so the third reply completes the set.
    op.placement = placementOf({{0}, {0}, {0}});
    ASSERT_EQ(op.placement.count, 3u);
    const std::vector<uint8_t> replies[] = {
        replyOf(2, 40, TarvRectangle(0, 0, 10, 10)),
        replyOf(0, 0, TarvRectangle()),  // an instance without a file
        replyOf(INT32_MAX, 7, TarvRectangle(-5, 3, 2, 20)),
    };
    for (size_t i = 0; i < 3; ++i) {
      Valise r(replies[i].data(), static_cast<uint32_t>(replies[i].size()),
               Valise::Source::received);
      // The last flag is set on each call, but the entry is handed over only when all three
      // replies are in.
      ASSERT_EQ(op.collectStats(r, true), 0) << i;
      EXPECT_EQ(r.remaining(), 0u);
      if (i < 2) {
        EXPECT_NE(op.statsEntry(), nullptr) << "kept until the last reply";
      }
    }
    EXPECT_EQ(op.statsEntry(), nullptr);
    ASSERT_EQ(session.stats_queue.size(), 1u);
    const stats_entry_t* s = session.stats_queue.front();
    // The sum 2 + 0 + INT32_MAX would overflow, so the count stays at the maximum, while the bytes
    // still add up as 40 + 0 + 7 = 47.
    EXPECT_EQ(s->updateStats._objCnt, INT32_MAX) << "held at the top of the range";
    EXPECT_EQ(s->updateStats._bytesLoaded, 47);
    // The low corner takes -5 from the third box and 0 from the first, the high corner 10 and 20.
    // The empty box of the second reply adds nothing.
    EXPECT_EQ(s->updateUniverse, TarvRectangle(-5, 0, 10, 20));
    // The entry belongs to the queue now and no longer to the operator, so the test deletes it.
    delete s;
    session.stats_queue.clear();
    // A fourth reply is beyond the instances.
    Valise extra(replies[0].data(), static_cast<uint32_t>(replies[0].size()),
                 Valise::Source::received);
    EXPECT_EQ(op.collectStats(extra, true), tarvCORRUPT_ARG_DATA);
  });
}

TEST(LoadFileStats, TheEntryStaysWithTheOperatorWithoutTheLastFlagAndCutRepliesAreRefused) {
  ClientDesc session(-1);
  session_testing::run_session(session, [&](tarvthread_t&) {
    LoadFile op;
    op.placement = placementOf({{0}});
    const std::vector<uint8_t> whole = replyOf(3, 30, TarvRectangle(1, 1, 2, 2));
    // The first cut leaves just the opcode. The last one drops only the final 4 bytes, so opcode
    // and counts still read and the box alone is short.
    for (size_t cut : {size_t{4}, size_t{12}, whole.size() - 4}) {
      SCOPED_TRACE(cut);
      Valise r(whole.data(), static_cast<uint32_t>(cut), Valise::Source::received);
      EXPECT_EQ(op.collectStats(r, true), tarvCORRUPT_ARG_DATA);
      EXPECT_EQ(op.repliesReceived, 0u) << "a refused reply is not counted";
    }
    // The same operator then takes the whole reply. The count of 3 below shows that the refused
    // ones added nothing.
    Valise r(whole.data(), static_cast<uint32_t>(whole.size()), Valise::Source::received);
    // The only instance has replied, but without the last flag the entry is not handed to the
    // session.
    ASSERT_EQ(op.collectStats(r, false), 0);
    ASSERT_NE(op.statsEntry(), nullptr);
    EXPECT_TRUE(session.stats_queue.empty());
    EXPECT_EQ(op.statsEntry()->updateStats._objCnt, 3);
    EXPECT_EQ(op.statsEntry()->updateUniverse, TarvRectangle(1, 1, 2, 2));
  });
}

// Every cut of a message before its common part is refused with 45, before
// any stream is opened.
TEST_F(LoadFileTest, ACutMessageIsRefusedBeforeAnythingIsDone) {
  ClientDesc session(-1);
  session.catObj = &rels;
  const char_array_t names[] = {char_array_t("a", ""), char_array_t("b", "")};
  Valise v;
  session_testing::run_session(session, [&](tarvthread_t&) {
    LoadFile op;
    ASSERT_EQ(op.initialize(char_array_t("R", ""), 2, names), 0);
    ASSERT_EQ(op.pack(v), 0);
    // The message is cut at each 4-byte step, from nothing behind the opcode up to one step short
    // of the end.
    for (uint32_t cut = 4; cut < v.size(); cut += 4) {
      // Skips the 4 bytes of the opcode, which start expects to have been read already.
      Valise in(v.data() + 4, cut - 4, Valise::Source::received);
      // A new operator for each cut, so that nothing read from a longer or shorter piece carries
      // over.
      LoadFile ds;
      EXPECT_EQ(ds.start(in), tarvCORRUPT_ARG_DATA) << cut;
    }
  });
}

}  // namespace
