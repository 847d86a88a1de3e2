// The relation creation and load nodes read from plan text on a scratch
// catalog: the relation CREATERELATION enters (with no attributes, or with
// names kept as written) and places on a virtual device, the session's load
// directory as SETLOADDIR sets it for the administrator alone and only
// inside the data root, and the LoadFile of LOADFILE.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/cat_users.h"
#include "client_desc.h"
#include "error_table.h"
#include "framework/cluster_port.h"
#include "load/create_stores.h"
#include "load/load_file.h"
#include "plan_session.h"
#include "probe_operators.h"

namespace {

using catalog_testing::internalText;

// The helpers supply what the plan bodies and checks below share: the packed text of an attribute
// type, and the descriptor of the session whose load directory SETLOADDIR changes.
class LoadNodes : public operators_testing::PlanSession {
 protected:
  // The type is packed by AttrType itself, so a plan body carries the same text the server writes
  // for it and no test fixes the spelling.
  static std::string typeText(AdtInfo::_AttrType t) {
    std::ostringstream out;
    AdtInfo::AttrType(t).Pack(out);
    return out.str();
  }
  // It looks up the calling thread's descriptor, so it is called within the onSession body. The
  // cast yields null for a descriptor of another class, which the caller asserts against.
  static ClientDesc* client() { return dynamic_cast<ClientDesc*>(bpthread_t::me()->cd); }
};

TEST_F(LoadNodes, ACreatedRelationHasTheAttributesAsWritten) {
  onSession([&](SessionCatalog& f) {
    {
      // The block ends this scheduler, with the operator it holds, before the second plan is
      // scheduled.
      NewScheduler s;
      ASSERT_EQ(schedule(s, "EMPTY_HEADER createrelation T temporary no 0 device no END_OF_PLAN"),
                0)
          << internalText();
      // A relation of no attributes still yields one operator, because its stores have to be made
      // all the same.
      ASSERT_EQ(s.pending.Length(), 1);
      RealOperator* op = s.pending.FirstElement();
      EXPECT_EQ(op->myOpCode(), tarv_op_t::CREATEFILE);
      EXPECT_STREQ(op->outputName, "T");
      EXPECT_EQ(s.prevOp, op);
      // With TEMPORARY no, the relation must not appear among the scheduler's temporary names.
      EXPECT_TRUE(names(s.tmpNames).empty());
      ExtentRec t;
      ASSERT_EQ(f.getExtentRec("T", t), 0) << internalText();
      EXPECT_EQ(t.attrCnt, 0);
    }
    // This plan varies the case of its keywords (CreateRelation, isNotNull, Device No) and quotes
    // one type text but not the other; all of these spellings must read alike.
    NewScheduler s;
    // Attribute names are words as the stream gives them, quotes and all;
    // the relation's name and the type texts may be quoted.
    ASSERT_EQ(schedule(s, "EMPTY_HEADER CreateRelation 'Mixed' TEMPORARY no 2 aB 4 \"" +
                              typeText(AdtInfo::_Int4Adt) + "\" isNotNull yes \"q\" 8 " +
                              typeText(AdtInfo::_RealAdt) + " ISNOTNULL no Device No END_OF_PLAN"),
              0)
        << internalText();
    ExtentRec m;
    ASSERT_EQ(f.getExtentRec("Mixed", m), 0) << internalText();
    EXPECT_EQ(m.attrCnt, 2);
    AttrRec a, q;
    ASSERT_EQ(f.getAttrRec("Mixed", "aB", a), 0) << internalText();
    // The quotes are part of this name: the lookup asks for three characters, not for q.
    ASSERT_EQ(f.getAttrRec("Mixed", "\"q\"", q), 0) << internalText();
    EXPECT_EQ(a.myType().baseType(), AdtInfo::_Int4Adt);
    EXPECT_TRUE(a.isNotNull);
    EXPECT_EQ(q.myType().baseType(), AdtInfo::_RealAdt);
    EXPECT_FALSE(q.isNotNull);
  });
}

TEST_F(LoadNodes, ARelationOnAVirtualDeviceLiesOnItsDisksOfTheClustersNodes) {
  onSession([&](SessionCatalog& f) {
    // The fragment carries its own attribute count, 1, and a space at both ends, since it is
    // pasted between "no" and the DEVICE keyword.
    const std::string attr = " 1 a 4 " + typeText(AdtInfo::_Int4Adt) + " isnotnull no ";
    NewScheduler plain;
    ASSERT_EQ(schedule(plain, "EMPTY_HEADER createrelation P temporary no" + attr +
                                  "device no END_OF_PLAN"),
              0)
        << internalText();
    // P, made without a device, is the reference: its strategy and partitioning attribute are what
    // the relations on R_DEV are compared with below.
    PartRec made;
    ASSERT_EQ(f.getPartitionInfo("P", made), 0);
    // R_DEV is disk 1 of node 1: counted on a cluster of two nodes, not on
    // one of one.
    const struct {
      const char* name;
      int nodes;
      int32_t parts;
    } cases[] = {{"D2", 2, 1}, {"D1", 1, 0}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The port is set up afresh for each cluster size. The scope is declared after it and so
      // ends first, while the port it was given still exists.
      operators_testing::FixedPort port(c.nodes, 2);
      ClusterPortScope scope(port);
      NewScheduler s;
      ASSERT_EQ(schedule(s, std::string("EMPTY_HEADER createrelation ") + c.name + " temporary no" +
                                attr + "DEVICE yes R_DEV END_OF_PLAN"),
                0)
          << internalText();
      EXPECT_EQ(s.pending.Length(), 1);
      PartRec rec;
      ASSERT_EQ(f.getPartitionInfo(c.name, rec), 0) << internalText();
      EXPECT_EQ(rec.vdId, kDevice);
      // Only the partition count depends on the cluster's size. The map checked below is the same
      // in both cases, so D1 records disk 1 of node 1 and yet counts 0 partitions.
      EXPECT_EQ(rec.numParts, c.parts);
      EXPECT_EQ(rec.partMap[0].word(), 0u);
      EXPECT_EQ(rec.partMap[1].word(), vol_map_t::bit(1));
      EXPECT_EQ(rec.partStrategy, made.partStrategy);
      EXPECT_STREQ(rec.partAttrName, made.partAttrName);
    }
  });
}

TEST_F(LoadNodes, CreationBodiesThatDoNotReadAreRefused) {
  onSession([&](SessionCatalog& f) {
    const std::string i4 = typeText(AdtInfo::_Int4Adt);
    // In C2 the count says 2 but one attribute follows, so "device" stands where the second name
    // is due and "no" where its length is. C5 has its "no" where the word DEVICE belongs.
    const struct {
      const char* what;
      std::string body;
      int rc;
    } cases[] = {
        {"a negative count", "C1 temporary no -1 device no", tarvCORRUPT_ASCII_PLAN},
        {"a count the text does not back",
         "C2 temporary no 2 a 4 " + i4 + " isnotnull no device no", tarvCORRUPT_ASCII_PLAN},
        {"a count that is no number", "C3 temporary no x device no", tarvCORRUPT_ASCII_PLAN},
        {"an attribute name of 80 characters",
         "C4 temporary no 1 " + std::string(80, 'n') + " 4 " + i4 + " isnotnull no device no",
         tarvCORRUPT_ASCII_PLAN},
        {"no DEVICE flag", "C5 temporary no 0 no", tarvCORRUPT_ASCII_PLAN},
        {"a length that is no number", "C6 temporary no 1 a four " + i4 + " isnotnull no device no",
         tarvCORRUPT_ASCII_PLAN},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NewScheduler s;
      EXPECT_EQ(schedule(s, "EMPTY_HEADER createrelation " + c.body + " END_OF_PLAN"), c.rc)
          << internalText();
      EXPECT_EQ(s.pending.Length(), 0);
      // Errors recorded by one case are cleared so that the text printed for the next shows its
      // own alone.
      catalog_testing::resetErrors();
    }
    NewScheduler s;
    // Only a refusal is required for an unknown type name; the code it returns is left open.
    EXPECT_NE(schedule(s,
                       "EMPTY_HEADER createrelation C7 temporary no 1 a 4 NOSUCHTYPE isnotnull "
                       "no device no END_OF_PLAN"),
              0);
    EXPECT_EQ(s.pending.Length(), 0);
    // A device that does not exist: no operator, the relation entered
    // stays for the transaction to keep or undo.
    NewScheduler d;
    EXPECT_EQ(schedule(d,
                       "EMPTY_HEADER createrelation C8 temporary no 0 device yes NOSUCH "
                       "END_OF_PLAN"),
              tarvVDEV_NOT_FOUND);
    EXPECT_EQ(d.pending.Length(), 0);
    // The call's return code says only that the lookup worked; whether C8 is there comes back in
    // the flag, so both are checked.
    bool exists = false;
    ExtentRec rec;
    ASSERT_EQ(f.extentExists("C8", exists, rec), 0);
    EXPECT_TRUE(exists);
  });
}

TEST_F(LoadNodes, TheLoadDirectoryIsTheAdministratorsAndInsideTheDataRoot) {
  onSession([&](SessionCatalog&) {
    ClientDesc* d = client();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->SetAuthId(CatUsers::kAdministrator));
    // The cases run in order on one session, and a refused one must leave the directory set before
    // it, hence the repeated "loads/2026". By the rule of plan_build::insideRoot, "a..b" is a
    // single component of four characters and passes, while "a/../../x" fails at its second
    // component.
    const struct {
      const char* user;
      const char* dir;
      int rc;
      const char* after;  // the session's directory afterwards (null: none)
    } cases[] = {
        {CatUsers::kAdministrator, "loads", 0, "loads"},
        {CatUsers::kAdministrator, "loads/2026", 0, "loads/2026"},
        {"BOB", "other", tarvNOT_AUTHORIZED_FOR_COMMAND, "loads/2026"},
        {CatUsers::kAdministrator, "/etc", tarvBAD_PARAMS, "loads/2026"},
        {CatUsers::kAdministrator, "../x", tarvBAD_PARAMS, "loads/2026"},
        {CatUsers::kAdministrator, "a/../../x", tarvBAD_PARAMS, "loads/2026"},
        {CatUsers::kAdministrator, "..", tarvBAD_PARAMS, "loads/2026"},
        {CatUsers::kAdministrator, "a..b", 0, "a..b"},
        {CatUsers::kAdministrator, "''", 0, nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.user) + " " + c.dir);
      // The identity is set before the plan is scheduled, because the right to set the directory
      // is checked while the node is replaced.
      ASSERT_TRUE(d->SetAuthId(c.user));
      NewScheduler s;
      EXPECT_EQ(schedule(s, std::string("EMPTY_HEADER setloaddir ") + c.dir + " END_OF_PLAN"), c.rc)
          << internalText();
      // SETLOADDIR acts on the session alone, so nothing is pending even when it succeeds.
      EXPECT_EQ(s.pending.Length(), 0);
      // The empty text follows "a..b", so a null here shows that a directory already set was
      // cleared.
      if (c.after == nullptr)
        EXPECT_EQ(d->GetLoadDir(), nullptr);
      else
        EXPECT_STREQ(d->GetLoadDir(), c.after);
      catalog_testing::resetErrors();
    }
    // The session ends as the administrator, whichever user the last case named.
    ASSERT_TRUE(d->SetAuthId(CatUsers::kAdministrator));
  });
}

TEST_F(LoadNodes, ALoadFileReadsItsFilesAsWritten) {
  onSession([&](SessionCatalog&) {
    NewScheduler s;
    // The count is 4 although three files seem to be listed, because 'b c' is two words to the
    // stream. A count of 3 would leave x.gz to be read as the next keyword.
    ASSERT_EQ(schedule(s,
                       "EMPTY_HEADER loadfile R 4 /data/a.txt 'b c' x.gz\n"
                       "outputalgo R temporary no END_OF_PLAN"),
              0)
        << internalText();
    ASSERT_EQ(s.pending.Length(), 1);
    RealOperator* top = s.pending.FirstElement();
    // OUTPUTALGO is the pending operator here, and the LoadFile hangs beneath it as input 0.
    // Without OUTPUTALGO, as in the next test, the LoadFile itself is pending.
    EXPECT_EQ(top->myOpCode(), tarv_op_t::FINAL_RESULT);
    auto* load = dynamic_cast<LoadFile*>(top->input(0));
    ASSERT_NE(load, nullptr);
    EXPECT_STREQ(load->outputName, "R");
    // File names are stream words: a quote starts no quoted name.
    ASSERT_EQ(load->fileNames.size(), 4u);
    // Copying the names into strings lets the whole list, with its order, be compared by content.
    std::vector<std::string> files(load->fileNames.begin(), load->fileNames.end());
    EXPECT_EQ(files, (std::vector<std::string>{"/data/a.txt", "'b", "c'", "x.gz"}));
  });
}

TEST_F(LoadNodes, LoadFileCountsAreCheckedAgainstTheText) {
  onSession([&](SessionCatalog&) {
    // A count of 0 is valid and gives a LoadFile without files. 99999999999 is beyond a 32-bit int
    // and must be refused, not cut down to some smaller count.
    const struct {
      const char* body;
      int rc;
      size_t files;
    } cases[] = {
        {"R 0\nEND_OF_PLAN", 0, 0},
        {"R -1\nEND_OF_PLAN", tarvCORRUPT_ASCII_PLAN, 0},
        // The text ends inside the file names.
        {"R 2 a.txt", tarvCORRUPT_ASCII_PLAN, 0},
        {"R 99999999999 a.txt\nEND_OF_PLAN", tarvCORRUPT_ASCII_PLAN, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      NewScheduler s;
      // Each body brings its own ending, so none is added here; the case that stops after a.txt
      // depends on that.
      EXPECT_EQ(schedule(s, std::string("EMPTY_HEADER loadfile ") + c.body), c.rc)
          << internalText();
      ASSERT_EQ(s.pending.Length(), c.rc == 0 ? 1 : 0);
      if (c.rc == 0) {
        auto* load = dynamic_cast<LoadFile*>(s.pending.FirstElement());
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(load->fileNames.size(), c.files);
      }
      catalog_testing::resetErrors();
    }
  });
}

}  // namespace
