// The subordinate's decisions for one request; see subord.h.
#include "subord.h"

#include "w_error.h"

branch_kind branch_of(bool found, xct_state_t state) {
  if (!found) return branch_kind::unknown;
  switch (state) {
    case xct_active:
      return branch_kind::active;
    case xct_prepared:
      return branch_kind::prepared;
    case xct_ended:
      return branch_kind::ended;
    default:
      return branch_kind::busy;
  }
}

subord_step subord_decide(commit_protocol proto, branch_kind b, uint32_t request_type) {
  subord_step s;
  switch (request_type) {
    case smsg_prepare:
      switch (b) {
        case branch_kind::unknown:
          s.reply = true;
          s.reply_type = sreply_vote;
          s.u = vote_bad;
          s.error_num = fcNOTFOUND;
          s.no_such = true;
          return s;
        case branch_kind::active:
          s.op = subord_step::prepare;
          s.reply = true;
          s.reply_type = sreply_vote;
          return s;
        case branch_kind::prepared:
          // Prepared before: the vote is commit again, without preparing.
          s.reply = true;
          s.reply_type = sreply_vote;
          s.u = vote_commit;
          return s;
        case branch_kind::busy:
          // Not prepared and not active: no vote may claim it is. No reply;
          // the coordinator asks again once the branch has settled.
          return s;
        case branch_kind::ended:
          s.protocol_error = true;
          return s;
      }
      break;
    case smsg_commit:
    case smsg_abort: {
      const bool commit = request_type == smsg_commit;
      if (b == branch_kind::unknown || b == branch_kind::ended) {
        s.no_such = true;
        s.reply = proto == presumed_nothing || commit;
      } else if (b == branch_kind::busy) {
        return s;  // in transition; answered when asked again
      } else {
        s.op = commit ? subord_step::commit : subord_step::abort;
        s.reply = proto == presumed_nothing || commit;
      }
      if (s.reply) {
        s.reply_type = sreply_ack;
        s.u = request_type;
      }
      return s;
    }
    default:
      break;
  }
  s.protocol_error = true;
  return s;
}

message_t status_request(const gtid_t& id) {
  message_t m;
  m.clear();
  m.setType(sreply_status);
  m._u = vote_commit;
  m.put_tid(id);
  return m;
}
