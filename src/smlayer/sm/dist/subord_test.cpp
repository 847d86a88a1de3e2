// Tests of the subordinate's decisions for every kind of branch and
// request under both protocols.
#include "dist/subord.h"

#include <gtest/gtest.h>

#include "w_error.h"

namespace {

// Checks the subordinate's decision logic as plain function calls, without starting a thread, a
// port or a transaction. The first test turns a found flag and a transaction state into a branch
// kind. The second feeds such kinds, with a protocol and a request, to subord_decide and compares
// the step it returns. The last builds a status request and passes it through its wire form.
TEST(Subordinate, BranchKinds) {
  EXPECT_EQ(branch_of(false, xct_active), branch_kind::unknown);
  EXPECT_EQ(branch_of(true, xct_active), branch_kind::active);
  EXPECT_EQ(branch_of(true, xct_prepared), branch_kind::prepared);
  EXPECT_EQ(branch_of(true, xct_ended), branch_kind::ended);
  // Each of these states exists but can neither vote nor take a decision, so all share one kind;
  // the streamed state tells which one failed.
  for (xct_state_t s : {xct_stale, xct_aborting, xct_chaining, xct_committing, xct_freeing_space}) {
    EXPECT_EQ(branch_of(true, s), branch_kind::busy) << s;
  }
}

TEST(Subordinate, Decisions) {
  using op = subord_step::op_t;
  // One row: the protocol, branch and request going in, then the expected step. type, u and err
  // are compared only when reply is true, so their zeros in the other rows assert nothing.
  struct Case {
    commit_protocol p;
    branch_kind b;
    uint32_t req;
    op o;
    bool reply;
    uint32_t type, u, err;
    bool perr, no_such;
  };
  const auto PA = presumed_abort;
  const auto PN = presumed_nothing;
  // The protocol shows in the abort rows: for an unknown branch presumed abort stays silent, while
  // presumed nothing acknowledges. An active branch asked to prepare expects u to be 0, since its
  // step carries no vote yet.
  const Case cases[] = {
      {PA, branch_kind::unknown, smsg_prepare, op::none, true, sreply_vote, vote_bad, fcNOTFOUND,
       false, true},
      {PA, branch_kind::active, smsg_prepare, op::prepare, true, sreply_vote, 0, 0, false, false},
      {PA, branch_kind::prepared, smsg_prepare, op::none, true, sreply_vote, vote_commit, 0, false,
       false},
      // Only a prepared branch votes commit without preparing.
      {PA, branch_kind::busy, smsg_prepare, op::none, false, 0, 0, 0, false, false},
      {PA, branch_kind::ended, smsg_prepare, op::none, false, 0, 0, 0, true, false},
      {PA, branch_kind::unknown, smsg_abort, op::none, false, 0, 0, 0, false, true},
      {PN, branch_kind::unknown, smsg_abort, op::none, true, sreply_ack, smsg_abort, 0, false,
       true},
      {PA, branch_kind::unknown, smsg_commit, op::none, true, sreply_ack, smsg_commit, 0, false,
       true},
      {PN, branch_kind::ended, smsg_commit, op::none, true, sreply_ack, smsg_commit, 0, false,
       true},
      {PA, branch_kind::prepared, smsg_commit, op::commit, true, sreply_ack, smsg_commit, 0, false,
       false},
      {PA, branch_kind::prepared, smsg_abort, op::abort, false, 0, 0, 0, false, false},
      {PN, branch_kind::active, smsg_abort, op::abort, true, sreply_ack, smsg_abort, 0, false,
       false},
      {PA, branch_kind::busy, smsg_commit, op::none, false, 0, 0, 0, false, false},
      // A commit before any vote is refused, not carried out.
      {PA, branch_kind::active, smsg_commit, op::none, false, 0, 0, 0, true, false},
      {PN, branch_kind::active, smsg_commit, op::none, false, 0, 0, 0, true, false},
      {PA, branch_kind::prepared, sreply_vote, op::none, false, 0, 0, 0, true, false},
      {PN, branch_kind::unknown, 0, op::none, false, 0, 0, 0, true, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Puts the zero-based row number into any failure below; a trace of 4 is the prepare that
    // meets an ended branch.
    SCOPED_TRACE(row++);
    const subord_step s = subord_decide(c.p, c.b, c.req);
    EXPECT_EQ(s.op, c.o);
    EXPECT_EQ(s.reply, c.reply);
    if (c.reply) {
      EXPECT_EQ(s.reply_type, c.type);
      EXPECT_EQ(s.u, c.u);
      EXPECT_EQ(s.error_num, c.err);
    }
    EXPECT_EQ(s.protocol_error, c.perr);
    EXPECT_EQ(s.no_such, c.no_such);
  }
}

TEST(Subordinate, StatusRequest) {
  message_t m = status_request(gtid_t("g9"));
  m.put_sender(server_handle_t("node"));
  EXPECT_EQ(m.type(), sreply_status);
  // The request carries a commit vote, so it can stand for a vote that was lost.
  EXPECT_EQ(m.vote(), uint32_t{vote_commit});
  EXPECT_EQ(m.sequence, 0u);
  uint8_t b[message_t::wire_size];
  m.to_wire(b);
  message_t back;
  EXPECT_FALSE(back.from_wire(b, sizeof b).is_error());
}

}  // namespace
