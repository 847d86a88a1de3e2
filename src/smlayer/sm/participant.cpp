// Two-phase commit messages: value names and the checked wire form of
// message_t. The layout table lives in participant.h.
#include "participant.h"

#include <cstring>
#include <ostream>
#include <sstream>

#include "comm_errors.h"
#include "errlog.h"
#include "sm_base.h"
#include "sm_errors.h"
#include "sm_stats_info.h"
#include "w_endian.h"

// Names coordinator threads, and builds, encodes, checks and counts two-phase commit messages. A
// sender fills a message_t with the global id before the sender name, then encodes it with
// to_wire. Arriving bytes go through twopc_accept, which decodes them with from_wire, checks that
// the type suits the receiving side, and only then counts the message and hands it over. The
// counters live in the caller's summary; a refusal goes to the error log instead.
const char* coord_thread_kind_name(int32_t kind) {
  static const char* const names[] = {"bad",
                                      "coord msg reply handler",
                                      "coord commit 1 tx",
                                      "coord abort 1 tx",
                                      "coord recover",
                                      "coord reaper",
                                      "subord recover",
                                      "subord msg handler"};
  // The value is the index, so the table must keep the order of coord_thread_kind: 5 gives "coord
  // reaper". The parameter is signed, hence the test for negative values.
  if (kind < 0 || kind > subord_message_handler) return names[0];
  return names[kind];
}

void message_t::clear() {
  _typ = smsg_bad;
  error_num = 0;
  sequence = 0;
  stamp = stamp_t{};
  _u = 0;
  _gtid.clear();
  _server_handle.clear();
}

// Emptying the sender means put_sender has to follow put_tid. In the other order the name is lost
// and the audit in to_wire fails.
void message_t::put_tid(const gtid_t& id) {
  _gtid = id;
  _server_handle.clear();
}

void message_t::put_sender(const server_handle_t& name) {
  w_assert(_gtid.length() > 0);
  _server_handle = name;
}

const server_handle_t& message_t::sender() const {
  w_assert(_gtid.length() > 0);
  return _server_handle;
}

void message_t::audit(bool check) const {
  if (check) w_assert(_gtid.length() > 0 && _server_handle.length() > 0);
}

namespace {

// Writes a length word and the whole capacity of an opaque quantity; bytes
// past the length go out as zeros so no stale memory leaves the process.
template <uint32_t N>
void store_opaque(uint8_t* out, const opaque_quantity<N>& q) {
  const uint32_t len = q.length();
  w_be::store32(out, len);
  std::memcpy(out + 4, q.data_at_offset(0), len);
  // A 3-byte global id puts 3 in the word at offset 24 and its bytes at 28 to 30, and zeros fill
  // 31 to 283.
  std::memset(out + 4 + len, 0, N - len);
}

// Copies as many bytes as the length word says without checking it, so the caller must first have
// held it to N.
template <uint32_t N>
void load_opaque(const uint8_t* in, opaque_quantity<N>& q) {
  const uint32_t len = w_be::load32(in);
  q.set_length(len);
  std::memcpy(q.data_at_offset(0), in + 4, len);
}

}  // namespace

void message_t::to_wire(uint8_t* out) const {
  audit(true);
  w_be::store32(out + off_typ, _typ);
  w_be::store32(out + off_error, error_num);
  w_be::store32(out + off_sequence, sequence);
  w_be::store32(out + off_sec, stamp.sec);
  w_be::store32(out + off_usec, stamp.usec);
  w_be::store32(out + off_u, _u);
  store_opaque(out + off_gtid, _gtid);
  store_opaque(out + off_sender, _server_handle);
}

// The words to be checked are read into locals, and members are assigned only after the last
// possible refusal. A new check belongs above the first assignment, or a refused message would
// leave a half-changed object.
w_rc_t message_t::from_wire(const uint8_t* in, size_t len, const char** why) {
  const char* unused;
  // Binds to a local when the caller wants no text, so the refusals below can assign a reason
  // without testing for null.
  const char*& reason = why ? *why : unused;
  // This must come first: the loads below use fixed offsets and would read past the end of a
  // shorter buffer.
  if (len != wire_size) {
    reason = "wrong size";
    return RC(ocommBADSIZE);
  }
  const uint32_t typ = w_be::load32(in + off_typ);
  const uint32_t err = w_be::load32(in + off_error);
  const uint32_t u = w_be::load32(in + off_u);
  const uint32_t gtid_len = w_be::load32(in + off_gtid);
  const uint32_t sender_len = w_be::load32(in + off_sender);
  if (typ == smsg_bad || typ > sreply_status) {
    reason = "unknown message type";
    return RC(ePROTOCOL);
  }
  // The length comes from the peer and sets how much load_opaque copies. A length equal to the
  // capacity is accepted, one more is refused.
  if (gtid_len == 0 || gtid_len > gtid_t::capacity) {
    reason = "bad global transaction id length";
    return RC(ePROTOCOL);
  }
  if (sender_len == 0 || sender_len > server_handle_t::capacity) {
    reason = "bad sender name length";
    return RC(ePROTOCOL);
  }
  if (err == 0) {
    // An acknowledgement carrying 1 (smsg_prepare) is refused; 2 and 3 pass.
    if (typ == sreply_ack && u != smsg_abort && u != smsg_commit) {
      reason = "acknowledges neither commit nor abort";
      return RC(ePROTOCOL);
    }
    if ((typ == sreply_vote || typ == sreply_status) && u > vote_commit) {
      reason = "unknown vote";
      return RC(ePROTOCOL);
    }
  }
  _typ = typ;
  error_num = err;
  sequence = w_be::load32(in + off_sequence);
  stamp.sec = w_be::load32(in + off_sec);
  stamp.usec = w_be::load32(in + off_usec);
  _u = u;
  load_opaque(in + off_gtid, _gtid);
  load_opaque(in + off_sender, _server_handle);
  return w_rc_t();
}

std::ostream& operator<<(std::ostream& o, const message_t::stamp_t& s) {
  return o << s.sec << "." << s.usec;
}

void twopc_log_error(const std::string& line) {
  // The line is passed as an argument, not as the format, so a percent sign in it is printed as it
  // stands.
  if (smlevel_0::errlog != nullptr) smlevel_0::errlog->log(log_error, "%s", line.c_str());
}

w_rc_t twopc_accept(coord_thread_kind kind, const uint8_t* bytes, size_t len, message_t& m,
                    sm2pc_stats_t& summary, uint32_t* dropped) {
  const bool subord = is_subordinate_side(kind);
  // Decoding goes into a local, so the caller's message stays untouched even when the bytes decode
  // well but the type belongs to the other side.
  message_t in;
  in.clear();
  const char* why = "";
  w_rc_t rc = in.from_wire(bytes, len, &why);
  if (!rc.is_error()) {
    // Relies on the numbering: requests are 1 to 3, and from_wire has already limited the rest to
    // the replies 4 to 6. A vote (5) reaching a subordinate makes request false and subord true,
    // and is refused.
    const bool request = in._typ >= smsg_prepare && in._typ <= smsg_commit;
    if (request != subord) {
      why = subord ? "a reply sent to a subordinate" : "a request sent to the coordinator";
      rc = RC(ePROTOCOL);
    }
  }
  if (rc.is_error()) {
    std::ostringstream o;
    if (len != message_t::wire_size) {
      o << "Coord message wrong size " << len << ", expecting size " << message_t::wire_size;
    } else {
      o << "dropped two-phase-commit message: " << why;
    }
    twopc_log_error(o.str());
    if (dropped != nullptr) ++*dropped;
    return rc;
  }
  // An error number takes precedence over the type: a vote that carries one counts as an error
  // received, not as a vote.
  if (in.error_num != 0) {
    ++(subord ? summary.s_errors_recd : summary.c_errors_recd);
  } else {
    // No default is needed, as from_wire lets through only the six types listed. A new type needs
    // a case here and in twopc_count_sent, or it goes uncounted.
    switch (in._typ) {
      case smsg_prepare:
        ++summary.s_prepare_recd;
        break;
      case smsg_abort:
        ++summary.s_abort_recd;
        break;
      case smsg_commit:
        ++summary.s_commit_recd;
        break;
      case sreply_ack:
        ++summary.c_acks_recd;
        break;
      case sreply_vote:
        ++summary.c_votes_recd;
        break;
      case sreply_status:
        ++summary.c_status_recd;
        break;
    }
  }
  m = in;
  return w_rc_t();
}

// The kind matters only for errors, which either side may send. Otherwise the type alone picks the
// counter: requests count for the coordinator, replies for the subordinate.
void twopc_count_sent(coord_thread_kind kind, const message_t& m, sm2pc_stats_t& summary) {
  if (m.error_num != 0) {
    ++(is_subordinate_side(kind) ? summary.s_errors_sent : summary.c_errors_sent);
    return;
  }
  switch (m._typ) {
    case smsg_prepare:
      ++summary.c_prepare_sent;
      break;
    case smsg_abort:
      ++summary.c_abort_sent;
      break;
    case smsg_commit:
      ++summary.c_commit_sent;
      break;
    case sreply_ack:
      ++summary.s_acks_sent;
      break;
    case sreply_vote:
      ++summary.s_votes_sent;
      break;
    case sreply_status:
      ++summary.s_status_sent;
      break;
  }
}
