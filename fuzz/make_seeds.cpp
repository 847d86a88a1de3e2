// Writes the seed corpora of the fuzz targets: valid encodings made by the
// system's own encoders (and texts in the readers' own forms), one file per
// seed under <dir>/<target>/seed_<name>. Run by scripts/fuzz.sh --seeds; the
// files are committed, so CTest replays them without this program.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "btree/btree_p.h"
#include "circle_adt.h"
#include "closed_polygon_adt.h"
#include "comm_handshake_fixture.h"
#include "config_info.h"
#include "count_approx.h"
#include "dist/participant.h"
#include "dist/sm_global_deadlock_msg.h"
#include "errlog.h"
#include "error_manager.h"
#include "file/dir.h"
#include "file/file.h"
#include "handshake.h"
#include "id_adts.h"
#include "integer_adt.h"
#include "interface/lid.h"
#include "large_stores.h"
#include "lock/lock.h"
#include "log/log.h"
#include "log/logrec.h"
#include "mem_access.h"
#include "mepid.h"
#include "n_array_adt.h"
#include "nbox.h"
#include "page/page.h"
#include "page_list.h"
#include "pcomm.h"
#include "pred_tree.h"
#include "pred_world.h"
#include "probe_operators.h"
#include "proj_list.h"
#include "qv_comm.h"
#include "qv_fetch.h"
#include "qv_manager.h"
#include "qv_raw.h"
#include "qv_reply.h"
#include "qv_request.h"
#include "qv_scan.h"
#include "qv_text.h"
#include "rtree/rtree_p.h"
#include "save_error.h"
#include "scalar_shape.h"
#include "scripted_port.h"
#include "server_msg.h"
#include "sql/parse/testing/statement_forms.h"
#include "string_adt.h"
#include "string_array.h"
#include "swiss_cheese_polygon_adt.h"
#include "tarv_rectangle.h"
#include "test_adts.h"
#include "tuple_processor.h"
#include "tv_oid.h"
#include "valise.h"
#include "volume/vol.h"
#include "volume/vol_fmt.h"
#include "w_endian.h"
#include "w_testing.h"
#include "wire.h"

namespace {

// main sets this from its one argument before it calls a generator. It is process-wide state:
// put() joins it to the target name, and config_seeds() builds its own path from it. With root
// still empty, the files would land relative to the working directory.
std::filesystem::path root;

// Creates the target's directory on each call, so the generators need no set-up and can run in
// different orders. An existing file of the same name is truncated: two seeds with one name in one
// target leave only the later one. Files of seeds that were renamed or dropped are not removed
// here. Binary mode keeps bytes such as 0x0a unchanged on every platform.
void put(const std::string& target, const std::string& name, const void* p, size_t n) {
  const auto dir = root / target;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ("seed_" + name), std::ios::binary)
      .write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
}
// Writes s.size() bytes, so zeros inside the string are kept. A bare literal passed here is
// converted up to its first zero byte, which is why binary seeds are built as std::string("...",
// n) with an explicit length.
void put(const std::string& target, const std::string& name, const std::string& s) {
  put(target, name, s.data(), s.size());
}
// A text seed of the text_values target: the selector byte, then the text.
void put_text(const std::string& name, char selector, const std::string& s) {
  // std::string(1, selector) is one byte even for selector 0, as comm_seeds() uses it. The number
  // has to agree with the type that the target reads for it, so an existing selector must not be
  // given a new meaning here alone.
  put("text_values", name, std::string(1, selector) + s);
}

// Uses the type's own operator<<, so a text seed follows the printer: when a printed form changes,
// the next run writes the new form.
template <typename T>
std::string printed(const T& v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

void twopc_seeds() {
  // What u carries depends on the type: an acknowledgement names the message it answers
  // (smsg_commit or smsg_abort), while votes and status replies carry a vote. The last row is the
  // one with a nonzero error, to cover a reply with both error_num and _u filled in.
  struct seed {
    const char* name;
    message_type_t typ;
    uint32_t error;
    uint32_t u;
  } seeds[] = {
      {"prepare", smsg_prepare, 0, 0},
      {"abort", smsg_abort, 0, 0},
      {"commit", smsg_commit, 0, 0},
      {"ack_commit", sreply_ack, 0, smsg_commit},
      {"ack_abort", sreply_ack, 0, smsg_abort},
      {"vote_commit", sreply_vote, 0, vote_commit},
      {"vote_abort", sreply_vote, 0, vote_abort},
      {"status", sreply_status, 0, vote_commit},
      {"error_reply", sreply_vote, 7, 99},
  };
  for (const seed& s : seeds) {
    message_t m;
    m.clear();
    m.setType(s.typ);
    m.error_num = s.error;
    m._u = s.u;
    m.sequence = 3;
    gtid_t g;
    g = "node1:tx:42";
    m.put_tid(g);
    server_handle_t h;
    h = "server-a";
    m.put_sender(h);
    uint8_t wire[message_t::wire_size];
    m.to_wire(wire);
    put("twopc_message", s.name, wire, sizeof wire);
  }
}

void deadlock_seeds() {
  gtid_t g;
  g = "node2:tx:7";
  // Walks the message types by number, so it relies on the enumerators from msgVictimizerEndpoint
  // to msgTimerTick being consecutive. A type added outside that range gets no seed.
  for (int t = msgVictimizerEndpoint; t <= msgTimerTick; ++t) {
    DeadlockMsg m(static_cast<DeadlockMsgType>(t), 5, true, 0);
    uint8_t wire[DeadlockMsgLayout::size];
    m.Encode(wire);
    const char* why = nullptr;
    DeadlockMsg check;
    // Each encoding is offered to the decoder first and stored only if accepted. Not every type
    // need be valid with every flag and id count, so a refused combination just yields no file;
    // `why` is filled for the decoder's sake and not read here.
    if (check.Decode(wire, sizeof wire, why))
      put("deadlock_message", "type" + std::to_string(t), wire, sizeof wire);
    // The same buffer again, offered with only its header bytes. This gives a short valid seed for
    // those types that the decoder accepts without an id list.
    if (check.Decode(wire, DeadlockMsgLayout::header_size, why))
      put("deadlock_message", "header" + std::to_string(t), wire, DeadlockMsgLayout::header_size);
    // One id, a few, and 32. The third constructor argument is false only for n = 32, so the long
    // list also covers the other value of that flag. The wire buffer is encoded afresh for each
    // count, and sizeof wire is written whatever the count.
    for (uint16_t n : {1, 3, 32}) {
      DeadlockMsg full(static_cast<DeadlockMsgType>(t), 5, n != 32, 0);
      for (uint16_t i = 0; i < n; ++i) full.AddGtid(g);
      full.Encode(wire);
      if (check.Decode(wire, sizeof wire, why))
        put("deadlock_message", "type" + std::to_string(t) + "_ids" + std::to_string(n), wire,
            sizeof wire);
    }
  }
}

void comm_seeds() {
  TcpMepid tcp(0x7f000001u, 4321);
  LocalMepid local(17u, 3u);
  MepidSpec spec(4);
  (void)spec.add(&tcp);
  (void)spec.add(&local);
  // outer holds spec as a member and tcp a second time, so its encoding nests one set in another
  // and repeats an address. Both sets keep pointers to objects on this stack frame, which is why
  // they are cleared before the function ends.
  MepidSpec outer(4);
  (void)outer.add(&spec);
  (void)outer.add(&tcp);
  const Mepid* ids[] = {&tcp, &local, &spec, &outer};
  const char* names[] = {"tcp", "local", "set", "nested_set"};
  for (int i = 0; i < 4; ++i) {
    // new_marshall() hands back a new buffer through b, which this function deletes after writing
    // it. b is only read after a call that succeeded; between uses it may hold the address of a
    // buffer already deleted.
    Buffer* b = nullptr;
    if (!ids[i]->new_marshall(b).is_error()) {
      put("comm_wire", std::string("id_") + names[i], b->start(), b->size());
      delete b;
    }
    put_text(std::string("comm_id_") + names[i], 0, printed(*ids[i]));
    for (int with_box = 0; with_box < 2; ++with_box) {
      // Slot 1 of the three is left unset on purpose of coverage: the box encodings then contain a
      // gap between a plain address and a set.
      MepidBox box(3);
      (void)box.set(0, &tcp);
      (void)box.set(2, &spec);
      MsgHeader h(100, const_cast<Mepid*>(ids[i]), nullptr, with_box ? &box : nullptr);
      if (!h.new_marshall(b).is_error()) {
        put("comm_wire", std::string("header_") + names[i] + (with_box ? "_box" : ""), b->start(),
            b->size());
        delete b;
      }
      // The box is built with the same contents for every id, so it is written on its own once,
      // for i = 0, instead of four times under one name.
      if (with_box && i == 0 && !box.new_marshall(b).is_error()) {
        put("comm_wire", "box", b->start(), b->size());
        delete b;
      }
    }
  }
  // The id sets do not own their members here.
  spec.clear();
  outer.clear();
  // A hello with the proof the wire target's key makes, and one without.
  ClusterKey key;
  comm_handshake_fixture::key(key);
  // A fixed pattern instead of random bytes keeps the hello, and the proof computed from it,
  // identical on each run, so regenerating the corpus does not change the committed files.
  uint8_t nonce[handshake::nonce_size];
  std::memset(nonce, 0x5a, sizeof nonce);
  // One buffer serves both seeds: the hello fills the first hello_size bytes and the proof goes
  // right behind it. "hello" writes only the first part, "hello_proof" the whole array.
  uint8_t seed[handshake::hello_size + handshake::proof_size];
  handshake::write_hello(tcp, nonce, seed);
  put("comm_wire", "hello", seed, handshake::hello_size);
  uint8_t head[handshake::challenge_head_size];
  comm_handshake_fixture::challenge_head(head);
  // The proof is computed from the hello bytes already in `seed` and from the challenge head, so
  // write_hello() and challenge_head() must run first. Changing the nonce or either of them
  // afterwards would leave a proof that no longer matches the bytes before it.
  handshake::proof(key, handshake::side::connector, seed, head, seed + handshake::hello_size);
  put("comm_wire", "hello_proof", seed, sizeof seed);
}

void lock_seeds() {
  // One name per form of lock id, from a whole volume down to a record, plus a user-defined one.
  // The file number is the position in this array: inserting a row in the middle renames the seeds
  // after it, so new rows belong at the end.
  const lockid_t names[] = {
      lockid_t(vid_t(3)),
      lockid_t(stid_t(vid_t(3), 9)),
      lockid_t(extid_t{vid_t(3), 12}),
      lockid_t(lpid_t(vid_t(3), 9, 77)),
      lockid_t(rid_t(lpid_t(vid_t(3), 9, 77), 5)),
      lockid_t(lockid_t::user4_t(1, 2, 3, 4)),
  };
  int i = 0;
  for (const lockid_t& n : names) {
    uint8_t b[16];
    n.store_to(b);
    put("lock_name", "kind" + std::to_string(i++), b, sizeof b);
  }
}

// The texts mix what the key-type reader has to tell apart: upper and lower case letters, fixed
// and variable (`*`) lengths, several parts in one string, blanks between letter and number, and
// one long list. They are stored without a terminating zero.
void key_type_seeds() {
  const char* texts[] = {"u4",     "i2", "f8",  "b*1000", "i4u2b*20",
                         "U4B*16", "F4", "b12", " u 4",   "i1i2i4i8u1u2u4u8f4f8b1b*2000"};
  int i = 0;
  for (const char* t : texts) put("key_type", "text" + std::to_string(i++), t);
}

void lid_seeds() {
  const lid_m::lid_entry_t entries[] = {
      lid_m::lid_entry_t(shrid_t(77, 9, 5)),
      lid_m::lid_entry_t(uint32_t{9}),
      lid_m::lid_entry_t(spid_t(77, 9)),
      lid_m::lid_entry_t(lid_t(lvid_t(1, 2), serial_t(serial_t_data{33}))),
      lid_m::lid_entry_t(lid_m::t_max),
  };
  int i = 0;
  for (const auto& e : entries) {
    // The buffer has room for the largest entry, but only e.save_size() bytes are written. The
    // kinds differ in length, and padding them to the maximum would add bytes that are not part of
    // the stored form.
    uint8_t b[lid_m::lid_entry_t::max_save_size];
    e.save(b);
    put("lid_entry", "type" + std::to_string(i++), b, e.save_size());
  }
}

void store_dir_seeds() {
  // The parsed key parts go into the B-tree record below together with n, so the parse has to come
  // before the records are built. The R-tree record is given the same array with a part count of
  // 0.
  key_type_s kc[4];
  uint32_t n = 4;
  (void)key_type_s::parse_key_type("i4u2b*20", n, kc);
  const sinfo_s infos[] = {
      sinfo_s(5, sinfo_s::t_file, 90, 0, 0, 100, serial_t(serial_t_data{3})),
      sinfo_s(6, sinfo_s::t_index, 90, sinfo_s::t_btree, 1, 120, serial_t(serial_t_data{5}), n, kc),
      sinfo_s(7, sinfo_s::t_index, 90, sinfo_s::t_rtree, 1, 130, serial_t(serial_t_data{7}), 0, kc),
  };
  int i = 0;
  for (const sinfo_s& s : infos) {
    uint8_t b[sinfo_s::size];
    s.store_to(b);
    put("store_dir", "record" + std::to_string(i++), b, sizeof b);
  }
}

// These texts are written by hand in the reader's form. They cover `*` and `?` as name parts,
// comment lines, escapes, names the option class does not have, and a line without the colon that
// separates name from value.
void option_seeds() {
  put("option_file", "plain",
      "# comment\n*.sm_title: hello world\na.b.c.sm_bufpoolsize: 128\n?.b.?.sm_logging: no\n");
  put("option_file", "escaped", "a.b.c.sm_title: a\\:b \\\\ c  \n\n  ! bang comment\n");
  put("option_file", "unknown", "x.y.sm_title: other class\na.b.c.sm_nothing: 1\n");
  put("option_file", "bad", "no colon here\n");
}

// A cluster of two nodes as the option-file writer writes it, and files
// with missing keys and counts beyond the records.
void config_seeds() {
  config_info_t c;
  c.num_nodes = 2;
  c.node_info = new config_node_t[2];
  // The trailing () sets the row pointers to null. Each row is allocated in the loop below, once
  // its node's dev_count is known.
  c.dev_info = new config_dev_t*[2]();
  for (int32_t i = 0; i < 2; ++i) {
    config_node_t& n = c.node_info[i];
    n.node_id = i;
    config_copy_text(n.name, sizeof n.name, i == 0 ? "alpha" : "beta");
    config_copy_text(n.ipaddr, sizeof n.ipaddr, "10.0.0.1");
    n.buf_size = 8192;
    // Node 0 gets two devices and node 1 gets one, so the file shows nodes with different counts.
    // The row allocated below must have exactly this length, because the device loop runs up to
    // dev_count.
    n.dev_count = 2 - i;
    n.log_size = 20000;
    n.processor_set = i;
    config_copy_text(n.log_dir, sizeof n.log_dir, "/tmp/log");
    config_copy_text(n.bin_dir, sizeof n.bin_dir, "");
    c.dev_info[i] = new config_dev_t[n.dev_count];
    for (int32_t k = 0; k < n.dev_count; ++k) {
      config_dev_t& d = c.dev_info[i][k];
      // Gives every device of the cluster its own volume id: node 0 has 1 and 2, node 1 has 3. The
      // factor 2 is the largest device count used here; with a third device on node 0 the ids
      // would collide.
      d.volid = 1 + 2 * i + k;
      config_copy_text(d.name, sizeof d.name, k == 0 ? "/tmp/disk0" : "/tmp/disk1");
      d.size = 50000;
      d.node_id = i;
      d.offset = k;
      // Exactly one device carries the catalog: the second one of node 0, volume 2. Placing it
      // away from the first position shows that the flag is read from the file and not taken from
      // the order.
      d.is_catalog = i == 0 && k == 1;
    }
  }
  const std::filesystem::path file = root / "config_file" / "seed_cluster";
  std::filesystem::create_directories(file.parent_path());
  // mem2opt() writes the file itself, so this seed does not pass through put(), and its directory
  // is created just above. A failure ends the program with status 1, and the generators after this
  // one do not run.
  if (c.mem2opt(file.c_str()) != 0) {
    std::fprintf(stderr, "could not write %s\n", file.c_str());
    std::exit(1);
  }
  put("config_file", "missing",
      "*.num_nodes: 1\nnode_0.host_name: a\nnode_0.dev_count: 1\nnode_0_device_0.vol_id: 1\n");
  put("config_file", "counts", "*.num_nodes: 2\nnode_0.dev_count: 33\nnode_1.dev_count: -1\n");
}

// Selector 0 of this target is used by comm_seeds() for printed communication ids, and 7 gets no
// seed here. The numbers are the target's, so the gaps are not to be closed by renumbering.
void text_seeds() {
  put_text("lvid", 1, printed(lvid_t(1, 2)));
  put_text("serial", 2, printed(serial_t(serial_t_data{77})));
  put_text("lid", 3, printed(lid_t(lvid_t(1, 2), serial_t(serial_t_data{77}))));
  put_text("tid", 4, printed(tid_t(5, 6)));
  put_text("vid", 5, printed(vid_t(3)));
  put_text("stid", 6, printed(stid_t(vid_t(3), 9)));
  put_text("lsn", 8, printed(lsn_t(4, 1024)));
  put_text("lpid", 9, printed(lpid_t(vid_t(3), 9, 77)));
  put_text("rid", 10, printed(rid_t(lpid_t(vid_t(3), 9, 77), 5)));
  put_text("shrid", 11, printed(shrid_t(77, 9, 5)));
  const char piece[] = "abc";
  // The length 3 leaves out the terminating zero of `piece`. The vector refers to the array, which
  // therefore has to be alive while it is printed.
  put_text("vec", 12, printed(cvec_t(piece, 3)));
}

// A record of any type with a patterned body, as the log holds it.
class seed_rec : public logrec_t {
 public:
  // The header is zeroed before anything is set in it, and the type, page and length are filled in
  // after that; in another order zero_header() would wipe them. Body byte i is seed + 7 * i cut to
  // eight bits: for seed 3 the bytes run 3, 10, 17. The caller has to keep `body` within the data
  // area of a record.
  seed_rec(kind_t type, uint32_t body, uint8_t seed) {
    zero_header();
    for (uint32_t i = 0; i < body; ++i) data()[i] = static_cast<char>(seed + 7 * i);
    set_type(type, type_category(type));
    const lpid_t pid(vid_t(1), 5, 40 + seed);
    fill(&pid, 6, body);
    fill_xct_attr(tid_t(0, 9), lsn_t::null);
  }
};

// Log partitions written by the log manager: a fresh log, and logs holding
// records of every type with short and long bodies.
void log_seeds() {
  // mkdtemp() replaces the X's in the string itself, so `dir` may only be taken from it after the
  // call. The log manager works in this private directory and not under root. If it cannot be
  // made, the run goes on without log seeds.
  std::string templ = (std::filesystem::temp_directory_path() / "tarv_seeds.XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return;
  const std::filesystem::path dir = templ;
  constexpr int buf = 65536;
  // These are static settings shared by the whole process. They are set before the first log
  // manager is created, and they stay set for the generators that run later.
  smlevel_0::max_logsz = 65536;
  smlevel_0::chkpt_displacement = 65536;
  // One row per log. A body of 0 means that no records are inserted, which gives the fresh log;
  // otherwise one record of each type from first_type to last_type is inserted with that body
  // length.
  struct plan {
    const char* name;
    uint32_t first_type, last_type, body;
  } plans[] = {{"empty", 0, 0, 0},
               {"short_bodies", logrec_t::t_comment, logrec_t::t_rtree_remove, 16},
               {"long_bodies", logrec_t::t_comment, logrec_t::t_rtree_remove, 200},
               {"comments", logrec_t::t_comment, logrec_t::t_comment, 40}};
  for (const plan& p : plans) {
    // Empties the directory left by the previous plan. Otherwise the next log manager would find
    // old partitions, and log.1 would not be the start of a new log.
    for (const auto& e : std::filesystem::directory_iterator(dir))
      std::filesystem::remove(e.path());
    // The buffer is made of 64-bit words so that the memory handed over as char* is aligned for
    // them. Dividing by 8 and adding 1 rounds the size up: 20 bytes would give 3 words. The log
    // manager works inside this memory, so it is deleted below, before the vector goes out of
    // scope.
    std::vector<uint64_t> shm(static_cast<size_t>(log_m::shm_needed(buf)) / 8 + 1, 0);
    log_m* log = nullptr;
    if (log_m::new_log_m(log, dir.c_str(), 65536, buf, buf, reinterpret_cast<char*>(shm.data()),
                         false)
            .is_error())
      continue;
    if (p.body != 0) {
      for (uint32_t t = p.first_type; t <= p.last_type; ++t) {
        if (t == logrec_t::t_skip) continue;
        auto r = std::make_unique<seed_rec>(static_cast<logrec_t::kind_t>(t), p.body,
                                            static_cast<uint8_t>(t));
        lsn_t at;
        // A failed insert ends the loop but not the plan: the records that did go in are still
        // flushed and become the seed.
        if (log->insert(*r, &at).is_error()) break;
      }
      (void)log->flush(log->curr_lsn());
    }
    // The partition is read back only after the records were flushed and the log manager is gone,
    // so nothing is still being written to the file while its bytes are taken.
    delete log;
    std::ifstream in(dir / "log.1", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the written part: the rest of a partition file is zeros.
    put("log_file", p.name, bytes.substr(0, std::min<size_t>(bytes.size(), 16384)));
    // Each record of one type on its own, for the record printer.
    if (std::string(p.name) != "short_bodies") continue;
    // Steps from record to record by their own lengths and stops when fewer than min_len bytes
    // remain. The zeros behind the last record read as length 0, which is below min_len, so the
    // walk ends there and does not loop on the spot.
    for (size_t pos = 0; pos + logrec_t::min_len <= bytes.size();) {
      const size_t len = w_be::load16(reinterpret_cast<const uint8_t*>(bytes.data() + pos));
      if (len < logrec_t::min_len || pos + len > bytes.size()) break;
      // The third byte of a record is its type. It is read as unsigned so that types above 127
      // keep their number in the comparison and in the file name. Several records of one type
      // share a name, so the last one stays.
      if (static_cast<uint8_t>(bytes[pos + 2]) != logrec_t::t_skip)
        put("log_record", "type" + std::to_string(static_cast<uint8_t>(bytes[pos + 2])),
            bytes.substr(pos, len));
      // len is at least min_len here, because shorter ones left the loop above. So pos always
      // moves forward.
      pos += len;
    }
  }
  std::filesystem::remove_all(dir);
}

// A formatted extent-link or store-node page (page number page) with entry
// `at` set.
template <typename Map, typename Entry, typename Emit>
void map_page_seed(const char* name, uint32_t page, int at, const Entry& e, Emit emit) {
  // The image is zero-initialised by make_unique, and p only works on top of it: what p.set()
  // changes is in *img when emit is called. If formatting fails, no seed is written.
  auto img = std::make_unique<page_s>();
  Map p(img.get(), smlevel_0::st_regular);
  if (p.format(lpid_t(vid_t(1), 0, page), 0).is_error()) return;
  p.set(at, e);
  emit(name, *img);
}

// Page images of each kind, built in memory by the page classes.
void page_seeds() {
  const lpid_t pid(vid_t(1), 5, 100);
  // Works on a copy so that the caller's page stays as built, and stamps every image with the same
  // fixed log position. Without that fixed value the seeds would depend on whatever the page class
  // left there.
  auto emit = [](const char* name, const page_s& img) {
    page_s copy = img;
    copy.set_lsns(lsn_t(1, 4096));
    put("page_image", name, copy.bytes(), page_s::page_sz);
  };
  // Three pages from the same entries: as formatted, with the compressed flag, and at level 2,
  // where each entry also carries a page number (400 + i). A variant whose format() fails is
  // skipped and the others still run.
  for (int variant = 0; variant < 3; ++variant) {
    auto img = std::make_unique<page_s>();
    btree_p p(img.get(), smlevel_0::st_regular);
    if (p.format(pid, page_p::t_btree_p, 0).is_error()) continue;
    if (variant == 1) (void)p.set_hdr(100, 1, 0, btree_p::t_compressed);
    if (variant == 2) (void)p.set_hdr(100, 2, 300, 0);
    // The keys run from key1000 to key1133 in steps of 7. All have four digits, so their byte
    // order is the same as their numeric order.
    for (int i = 0; i < 20; ++i) {
      const std::string k = "key" + std::to_string(1000 + i * 7);
      const std::string e = "elem" + std::to_string(i);
      cvec_t kv(k.data(), k.size()), ev(e.data(), e.size());
      bool found, total;
      int slot;
      // insert() needs the slot that search() determines, so the two belong together. `total`
      // means that key and element are both there already; then, or when an insert fails, the loop
      // stops and the page is written with the entries it has.
      p.search(kv, ev, found, total, slot);
      if (total || p.insert(kv, ev, slot, variant == 2 ? 400 + i : 0).is_error()) break;
    }
    const char* names[] = {"btree_leaf", "btree_compressed", "btree_node"};
    emit(names[variant], *img);
  }
  {
    auto img = std::make_unique<page_s>();
    rtree_p p(img.get(), smlevel_0::st_regular);
    if (!p.format(pid, page_p::t_rtree_p, 0).is_error()) {
      for (int i = 0; i < 10; ++i) {
        // A box 5 wide and 9 high, moved by one in both directions each time, so neighbouring
        // boxes overlap. All are valid, with the low corner first.
        const int c[4] = {i, i, i + 5, i + 9};
        const std::string e = w_testing::numbered("e", i);
        cvec_t ev(e.data(), e.size());
        (void)p.insert(nbox_t(2, c), ev, 0);
      }
      emit("rtree_leaf", *img);
    }
  }
  // The two map pages describe the same store: extent entry 8 names store 5 as owner, and entry 5
  // of the store page names extent 8 as its head. pmap 0x13 is binary 10011, so pages 0, 1 and 4
  // of the extent are marked.
  extlink_t ext;
  ext.owner = 5;
  ext.next = 9;
  ext.pmap.bits = 0x13;
  map_page_seed<extlink_p>("extlink", 1, 8, ext, emit);
  stnode_t store;
  store.head = 8;
  store.eff = 90;
  map_page_seed<stnode_p>("stnode", 2, 5, store, emit);
  {
    auto img = std::make_unique<page_s>();
    file_p p(img.get(), smlevel_0::st_regular);
    if (!p.format(pid, page_p::t_file_p, 0).is_error()) emit("file_empty", *img);
  }
}

void volume_header_seeds() {
  for (uint32_t exts : {1u, 100u, 5000u}) {
    const vol_layout_t l = vol_layout_t::of(exts);
    volhdr_t h;
    h.set_format_version(volhdr_t::format_version_now);
    // The multiplication is done in 64 bits so that a large extent count cannot overflow. For 5000
    // extents the quota is 320000 KB. The header extents and the two page ids come from the
    // computed layout, so the fields agree with one another.
    h.set_device_quota_KB(uint64_t{exts} * 64);
    h.set_lvid(lvid_t(0x7f000001, 42));
    h.set_ext_size(vol_layout_t::ext_sz);
    h.set_num_exts(exts);
    h.set_hdr_exts(l.hdr_exts);
    h.set_epid(l.epid);
    h.set_spid(l.spid);
    h.set_page_sz(vol_layout_t::page_sz);
    char block[volhdr_t::block_size];
    if (h.format_block(block).is_error()) continue;
    // The formatted header is text within a fixed block. Only the part before the first zero byte
    // is written, and strnlen() stops at the end of the block if there is none.
    put("volume_header", "exts" + std::to_string(exts), block, strnlen(block, sizeof block));
  }
}

}  // namespace

// A protocol_body seed: the packet type (or 200 to 202), the header flags,
// then the body.
void put_body(const std::string& name, uint8_t type, uint8_t flags, const std::string& body) {
  // The braces make a string of exactly two characters, zero bytes included. With parentheses the
  // same arguments would mean `type` copies of the character `flags`.
  put("protocol_body", name, std::string{static_cast<char>(type), static_cast<char>(flags)} + body);
}

void protocol_seeds() {
  // Text bodies carry their terminating zero on the wire. A literal loses its own when it becomes
  // a std::string, so it is added explicitly.
  const std::string nul(1, '\0');
  put_body("sql", 3, 0, "select * from t where a = 'x'" + nul);
  put_body("sql_little_endian", 3, 1, "commit work" + nul);
  put_body("error_plain", 7, 0, "Transaction Not Found" + nul);
  put_body("metadata", 22, 0, "db1" + nul);
  put_body("login", 27, 0, "alice\ns3cret" + nul);
  put_body("commit", 15, 0, "");
  put_body("scan_page", 23, 1, std::string(64, 'p'));
  // An update by object id: function 1, the relation, a 20-byte id, the
  // count, the ids and one value, each padded to 4 bytes.
  put_body("func_call", 26, 0,
           std::string("\0\0\0\1"
                       "\0\0\0\2"
                       "t\0\0\0"
                       "\0\0\0\x14",
                       16) +
               std::string("\0\0\0\0\0\2\0\0\0\0\0\x0c\0\0\0\7\xff\xff\0\0", 20) +
               std::string("\0\0\0\4\0\0\0\1\0\0\0\4\0\0\0\0\0\0\0\3x\0\0\0", 24));
  // Flag 1 means that the numbers are little-endian: 5 and 3 stand with their low byte first, then
  // the three characters of abc and one byte to fill up to 4, which makes 12 bytes.
  put_body("func_call_little_endian", 26, 1, std::string("\5\0\0\0\3\0\0\0abc\0", 12));
  put_body("object_fetch", 6, 0, std::string("\0\1\0\0\0\2\0\0\0\x0c\0\0\0\7\xff\xff", 16));
  put_body("object_fetch_little_endian", 6, 1,
           std::string("\1\0\0\0\2\0\x0c\0\0\0\7\0\0\0\3\0", 16));
  // The manager and its log are locals that are registered globally. SetCurrent() comes before
  // saveError() and ExplainError(), since these name no manager and act on the current one.
  ErrLog quiet("make_seeds", log_to_ether);
  ServerErrorManager::SetLog(&quiet);
  ServerErrorManager m;
  BaseErrorManager::SetCurrent(&m);
  // Taken before an error is saved, so this is the reply of a manager with nothing to report. The
  // later call, after saveError() and ExplainError(), gives the reply with an error in it.
  std::unique_ptr<QV_Data_t> reply(m.CreateResponse());
  put_body("error_reset", 7, 0, std::string(reply->data, reply->dataLen));
  saveError(tarvDB_NOT_OPEN, "open.cpp", 88);
  ExplainError() << "open a database first";
  reply.reset(m.CreateResponse());
  put_body("error_saved", 7, 1, std::string(reply->data, reply->dataLen));
  // Both registrations are withdrawn before `m` and `quiet` are destroyed at the end of the
  // function. Otherwise later code that reports an error would use dead objects.
  BaseErrorManager::SetCurrent(nullptr);
  ServerErrorManager::SetLog(nullptr);
  StringArray list;
  // The entries are chosen for what a packed list has to keep apart: an ordinary text, a null
  // entry, a text with brackets and one with a line break inside.
  list << "10" << nullptr << "[1]"
       << "line\nend";
  put_body("list", 200, 0, list.Pack());
  // Reader walk: a length-prefixed run, a text, a 32-bit number.
  const char reader_walk[] = {2, 0, 0, 0, 3, 'a', 'b', 'c', 3, 'h', 'i', 0, 1, -1, -1, -1, -2};
  // The 17 bytes are three steps, each led by an operation byte. 2 takes a 32-bit length, 3, and
  // the run abc; 3 takes the text hi up to its zero; 1 takes the number FF FF FF FE, which is -2.
  // The flag 0 makes the numbers big-endian.
  put_body("reader", 201, 0, std::string(reader_walk, sizeof reader_walk));
  put_body("page", 202, 1, std::string(100, 'r'));
}

// A protocol_message seed: the receiving side's byte, then messages as they
// leave a sender.
class seed_comm : public QV_Comm_t {
 public:
  // Collects what a real connection would send. It reports all n bytes as written, so the sender
  // has no partial write to continue.
  int WriteWrap(char* b, int n) override {
    out.append(b, static_cast<size_t>(n));
    return n;
  }
  // There is no other side to read from: an attempt to receive fails at once instead of waiting.
  int ReadWrap(char*, int) override { return -1; }
  std::string out;
};

// Sends the messages in list order through the real sending code and stores the joined bytes
// behind the `how` byte. It takes over the messages and deletes each one after sending, so callers
// pass fresh objects from new and must not use them again.
void put_messages(const std::string& name, uint8_t how,
                  std::initializer_list<QV_Data_t*> messages) {
  seed_comm wire;
  QV_Manager_t m;
  for (QV_Data_t* msg : messages) {
    wire.SendData(m, *msg);
    delete msg;
  }
  put("protocol_message", name, std::string(1, static_cast<char>(how)) + wire.out);
}

void protocol_message_seeds() {
  // A writable array instead of a pointer to a literal, and sizeof below counts the terminating
  // zero, so the query text goes out with it.
  static char sql[] = "select * from t";
  // To a server: a login from this machine, the port data, then requests.
  auto* scan = new scanMsg;
  scan->relName = QV_CopyText("R");
  scan->oidBufLen = 20;
  // oidBuf holds as many bytes as oidBufLen states, 20, all zero. Length and buffer are set
  // separately, so they have to be changed together.
  scan->oidBuf = QV_CopyBytes(std::string(20, '\0').data(), 20);
  auto* oid = new oidMsg;
  oid->node = 1, oid->page = 5, oid->slot = 6;
  auto* args = new resObj{2, QV_CopyBytes("ab", 2), nullptr};
  put_messages("server_login", 8,
               {new QV_AuthenticateData_t("alice", "pw"), new QV_PortData_t(0x7f000001, 4000)});
  put_messages("server_requests", 9,
               {new QV_QueryExecData_t(sql, sizeof sql, 1), new QV_ScanData_t(scan),
                new QV_ObjFetchData_t(oid), new QV_FuncCallReq_t(1, args), new QV_CommitXct_t,
                new QV_Exit_t});
  put_messages("server_remote_login", 0, {new QV_AuthenticateData_t("bob", "pw")});
  // To a client: replies of every kind.
  auto* names = new dbNameReply;
  QV_DbNamesRepl_t::Append(names, "db1");
  QV_DbNamesRepl_t::Append(names, "db2");
  auto* meta = new metaDataReply;
  meta->dbName = QV_CopyText("db");
  meta->entries = new metaDataElem;
  meta->entries->relName = QV_CopyText("r");
  meta->entries->attrName = QV_CopyText("a");
  StringArray params;
  params << 10 << 2;
  meta->entries->type.init(38, &params);
  meta->numEntries = 1;
  auto* desc = new scanReply;
  desc->relName = QV_CopyText("R");
  desc->oidBuf = QV_CopyBytes("", 0);
  desc->numValues = 1;
  qv_scan::AddAttr(desc, "oid", 20, 27, nullptr);
  static char page[64] = "page";
  put_messages("client_replies", 2,
               {new QV_SqlReply_t("T1", 3, 0), new QV_DbNamesRepl_t(names),
                new QV_MetaDataRepl_t(meta), new QV_ScanDataReply_t(page, sizeof page, 1),
                new QV_ScanMetaReply_t(desc), new QV_SuccessMsg_t});
  // Every type with a class: a fetch reply in three fragments.
  auto* fr = new fetchReply;
  // totalLen is the sum of the block lengths, 6 + 4 = 10. It is set by hand, so another block
  // means changing it too.
  fr->totalLen = 10;
  fr->blocks = new dataBlock{6, QV_CopyBytes("abcdef", 6), nullptr};
  fr->blocks->next = new dataBlock{4, QV_CopyBytes("ghij", 4), nullptr};
  put_messages("any_fetch_reply", 3, {new QV_FetchObjectReply_t(fr)});
  // A hostile length.
  put("protocol_message", "hostile_length",
      std::string("\x09\x00\x03\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\x00\x00\x00\x01", 17));
}

// cluster_message: the selector byte (0 a Valise with its item kinds, 1 a
// server message, 2 a reply, 3 a configuration answer after its node
// byte), then the bytes.
void put_cluster(const std::string& name, uint8_t what, const std::string& prefix, const uint8_t* p,
                 size_t n) {
  put("cluster_message", name,
      std::string(1, static_cast<char>(what)) + prefix +
          std::string(reinterpret_cast<const char*>(p), n));
}

// A value's text seeds of a target read through fuzz_value_forms: selector
// 2 with the string form, 3 with the load-file form.
void text_form_seeds(const std::string& target, baseAdt& v, const std::string& prefix = "text") {
  // Each form gets the selector that tells the target which reader to use. A target that calls
  // this function twice needs different prefixes, as count_approx_seeds() does with "text_exact";
  // otherwise the second value would overwrite the files of the first.
  for (const auto& [selector, scheme, name] :
       {std::tuple{'\x02', &AsciiStream::tarv_string, "_string"},
        std::tuple{'\x03', &AsciiStream::tarv_loadfiles, "_loadfile"}}) {
    std::ostringstream o;
    {
      // The writer lives in its own block, so it is destroyed before o.str() is read and cannot
      // hold back output at that point.
      AsciiWriter w;
      w.attach(o, scheme);
      v.memToAscii(w);
    }
    put(target, prefix + name, std::string(1, selector) + o.str());
  }
}

// A large-store list: the selector byte, then its stored form (ours, a
// little-endian sender's) or its text (string form, load-file form).
void id_values_seeds() {
  OidAdt o;
  TV_Oid id;
  id.file.disk.node = 2;
  id.file.disk.disk = 0;
  id.file.vol = 1;
  id.file.store = 12;
  id.page = 7;
  id.slot = 3;
  o.set(id);
  FidAdt f;
  f.set(id.file);
  // data() and size() are read only after memToDb() has produced the stored form, and the bytes
  // are copied into strings at once. Both seeds come from the same id, so the file id equals the
  // first part of the object id.
  o.memToDb();
  f.memToDb();
  const std::string oid(o.data(), o.size()), fid(f.data(), f.size());
  put("id_values", "oid_stored", std::string(1, '\0') + oid);
  // As a little-endian machine writes them: each field reversed.
  auto little = [](std::string s) {
    // The fields are two bytes wide except those at 8 and 12, which have four. A 20-byte object id
    // is thus reversed at 0, 2, 4, 6, 8, 12, 16 and 18; a shorter file id just ends the loop
    // earlier. The length must end on a field border, or the last reverse would run past the
    // string.
    for (size_t at = 0; at < s.size();) {
      const size_t n = at == 8 || at == 12 ? 4 : 2;
      std::reverse(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
      at += n;
    }
    return s;
  };
  put("id_values", "oid_stored_little", std::string(1, '\1') + little(oid));
  put("id_values", "fid_stored", std::string(1, '\2') + fid);
  put("id_values", "fid_stored_little", std::string(1, '\3') + little(fid));
  // The tuple type is spelled out because &o and &f point to different classes. Deduced tuples
  // would have different types and could not stand in one braced list; baseAdt* makes them equal.
  for (const auto& [selector, scheme, name, v] :
       {std::tuple<char, const AsciiStream::DelimiterScheme*, const char*, baseAdt*>{
            '\x04', &AsciiStream::tarv_string, "oid_text_string", &o},
        std::tuple<char, const AsciiStream::DelimiterScheme*, const char*, baseAdt*>{
            '\x05', &AsciiStream::tarv_loadfiles, "oid_text_loadfile", &o},
        std::tuple<char, const AsciiStream::DelimiterScheme*, const char*, baseAdt*>{
            '\x06', &AsciiStream::tarv_string, "fid_text_string", &f},
        std::tuple<char, const AsciiStream::DelimiterScheme*, const char*, baseAdt*>{
            '\x07', &AsciiStream::tarv_loadfiles, "fid_text_loadfile", &f}}) {
    std::ostringstream text;
    {
      AsciiWriter w;
      w.attach(text, scheme);
      v->memToAscii(w);
    }
    put("id_values", name, std::string(1, selector) + text.str());
  }
  // The text the reader must refuse: three fields only.
  put("id_values", "oid_text_short", std::string(1, '\x04') + "2.0.1");
}

void large_stores_seeds() {
  LargeStoresAdt s(3);
  s.set("dir", "db", 0);
  s.set("chunks", "db", 1);
  s.set(OperatorStoreName, "db", 2);
  TV_Fid f;
  f.disk.node = 1;
  f.disk.disk = 2;
  f.vol = 3;
  f.store = 40;
  s.set(f, 0);
  s.setOwnerCachePolicy(5);
  s.setResultCachePolicy(7, true);
  s.memToDb();
  const std::string ours(s.data(), s.size());
  put("large_stores", "stored", std::string(1, '\0') + ours);
  // The same list as a little-endian machine writes it: each number reversed.
  std::string little = ours;
  // Reverses n bytes in place at a position counted from the start of the stored form, without the
  // selector byte, which is only put in front when the seed is written.
  auto reverse = [&little](size_t at, size_t n) {
    std::reverse(little.begin() + static_cast<long>(at),
                 little.begin() + static_cast<long>(at + n));
  };
  reverse(0, 4);
  for (int i = 0; i < 3; ++i) {
    // The stored form is a 4-byte count, then 92 bytes per entry with the file id at offset 80 of
    // the entry. So the three ids start at 84, 176 and 268. The 80 bytes before each id are text,
    // which has no byte order, and stay as they are.
    const size_t fid = 4 + 92 * i + 80;
    for (size_t at : {fid, fid + 2, fid + 4}) reverse(at, 2);
    reverse(fid + 8, 4);
  }
  // Six 4-byte numbers follow the last entry, from 4 + 92 * 3 = 280 up to 304. The 3 is the number
  // of entries here and in the loop above; a list of another size needs both changed.
  for (size_t w = 0; w < 6; ++w) reverse(4 + 92 * 3 + 4 * w, 4);
  put("large_stores", "stored_little", std::string(1, '\1') + little);
  LargeStoresAdt empty(0);
  empty.memToDb();
  put("large_stores", "stored_empty",
      std::string(1, '\0') + std::string(empty.data(), empty.size()));
  text_form_seeds("large_stores", s);
}

void cluster_seeds() {
  initTypeSystem();
  Valise v;
  v.packAnInt(-2);
  v.packADouble(1.5);
  v.packABool(true);
  v.packAChar('A');
  v.packAnIdxType(RtreeIndex);
  v.packAPointer("12345", 5);
  v.packAString("abc");
  StringArray params;
  params << "10"
         << "2";
  v.packAnAttrType(AdtInfo::AttrType(AdtInfo::_DecAdt, params));
  TestIntAdt seven(7);
  v.packAnAdt(&seven);
  v.packATarvRectangle(TarvRectangle(1, 2, 30, 40));
  v.packATVOid(TV_Oid());
  v.packATVFid(TV_Fid());
  v.packATid(tid_t(5, 6));
  v.packARid(rid_t());
  Valise inner;
  inner.packAnInt(1);
  v.packAValise(inner);
  v.packAnInt(1);  // one node with one device
  config_node_t node;
  config_copy_text(node.name, sizeof node.name, "host");
  node.dev_count = 1;
  v.packNodeInfo(node);
  config_dev_t dev;
  dev.volid = 1;
  config_copy_text(dev.name, sizeof dev.name, "/dev/x");
  dev.is_catalog = true;
  v.packDevInfo(dev);
  // A count byte of 16, then the kinds 0 to 15. The target reads the items in this order, so the
  // pack calls above must stay in step with it: moving one of them, or adding a kind in the
  // middle, makes the rest be read as the wrong types.
  std::string kinds(1, 16);
  for (char k = 0; k < 16; ++k) kinds += k;
  put_cluster("valise_every_item", 0, kinds, v.data(), v.size());

  svr_msg_header_t h;
  server_msg_t shutdown;
  shutdown.prepare(h, tarv_op_t::SHUTDOWN, 0);
  put_cluster("shutdown", 1, "", shutdown.bufMsg->start(), shutdown.bufMsg->size());
  // An operator message: header, tail with a transaction id, a body.
  server_msg_tail_t t;
  t.op_id = 3;
  t.num_thrds = 2;
  t.vol_id.set(1);
  t.xct_id.append("gtid", 4);
  Valise body;
  body.packAnInt(tarv_op_t::SCAN);
  body.packAString("relation");
  // The fixed part is laid out by hand: zeros of the full size, the header at 0, the tail right
  // behind it at header_size. The body is appended after the fixed size, so its first byte does
  // not depend on how much the tail fills.
  std::string op(server_msg_t::fixed_size, '\0');
  h._type = tarv_op_t::SCAN;
  h.to_wire(reinterpret_cast<uint8_t*>(op.data()));
  t.to_wire(reinterpret_cast<uint8_t*>(op.data()) + server_msg_t::header_size);
  op.append(reinterpret_cast<const char*>(body.data()), body.size());
  put("cluster_message", "operator", std::string(1, 1) + op);

  // The cast gives the null pointer the type const char*, so that both elements of the list agree.
  // The null text covers a reply that carries an error code without a message.
  for (const char* text : {"a failure text", static_cast<const char*>(nullptr)}) {
    Valise r;
    r.packAnInt(42);  // statistics
    reply_msg_t reply;
    reply.prepare(r, 7, -1003, 0, text);
    std::string b(svr_msg_header_t::wire_size, '\0');
    h._type = NORMAL_REPLY;
    h.to_wire(reinterpret_cast<uint8_t*>(b.data()));
    b.append(reinterpret_cast<const char*>(r.data()), r.size());
    put("cluster_message", text == nullptr ? "reply_no_text" : "reply", std::string(1, 2) + b);
  }

  // The answer to data server 1 of a cluster of two: reg_ok, one node
  // record with its device.
  Valise answer;
  config_ret_t ok;
  ok.setErrVal(reg_ok);
  ok.setNumLocals(2);
  ok.pack(answer);
  answer.packAnInt(1);
  // `node` and `dev` are the records already packed for the first seed. Only the number is
  // changed, so that the record agrees with the node byte 1 that is put in front of the answer.
  node.node_id = 1;
  answer.packNodeInfo(node);
  answer.packDevInfo(dev);
  put_cluster("config_answer", 3, std::string(1, 1), answer.data(), answer.size());
}

// Result pages as the server ships them (mode 0 with the flag clear), the
// same pages as a little-endian writer lays them out (flag set), and object
// lengths for the store-and-receive mode.
std::string little_endian(const tp_page_t& page) {
  std::string p(page.bytes(), tp_page_t::kSize);
  // Taken from the untouched page: in the copy, the count is reversed by the loop that follows and
  // would no longer be usable as a loop bound.
  const int slots = page.slot_count();
  for (int at :
       {tp_page_t::kFillPos, tp_page_t::kSlotCount, tp_page_t::kFreeRoom, tp_page_t::kFirstNumber})
    std::reverse(p.begin() + at, p.begin() + at + 4);
  for (int i = 0; i < slots; ++i) {
    // Slots lie from the data area's end position downwards, so slot i is i slot sizes below
    // kDataArea. Each holds a 4-byte field and then a 2-byte one, reversed separately. The objects
    // on the page are not touched: numbers inside them must already be in the wanted order, as
    // result_tuple_seeds() writes them.
    const int at = tp_page_t::kDataArea - tp_page_t::kSlotSize * i;
    std::reverse(p.begin() + at, p.begin() + at + 4);
    std::reverse(p.begin() + at + 4, p.begin() + at + 6);
  }
  return p;
}

// An approximate distinct counter: the selector byte, then its stored form
// (ours, a little-endian sender's: every field is a 32-bit word) or its text
// (string form, load-file form).
void count_approx_seeds() {
  auto stored = [](CountApproxAdt& c) {
    c.memToDb();
    return std::string(c.data(), c.size());
  };
  auto little = [](std::string b) {
    // Reverses whole 32-bit words only. The condition at + 4 <= b.size() leaves an incomplete tail
    // alone instead of reading past the end.
    for (size_t at = 0; at + 4 <= b.size(); at += 4)
      std::reverse(b.begin() + at, b.begin() + at + 4);
    return b;
  };
  CountApproxAdt empty, some, full, estimating;
  // The counters differ in how many distinct values they have seen: 0, 300, 2000 and 5000. The
  // multipliers spread the values out, here from -1000 to 2366781; the largest product below, 4999
  // * 40503, is 202474497 and still fits an int.
  for (int v = 0; v < 300; ++v) some.addValue(v * 7919 - 1000);
  for (int v = 0; v < 2000; ++v) full.addValue(v);
  for (int v = 0; v < 5000; ++v) estimating.addValue(v * 40503);
  put("count_approx", "stored_empty", std::string(1, '\0') + stored(empty));
  put("count_approx", "stored_some", std::string(1, '\0') + stored(some));
  put("count_approx", "stored_full", std::string(1, '\0') + stored(full));
  put("count_approx", "stored_estimating", std::string(1, '\0') + stored(estimating));
  put("count_approx", "stored_some_little", std::string(1, '\1') + little(stored(some)));
  put("count_approx", "stored_estimating_little",
      std::string(1, '\1') + little(stored(estimating)));
  text_form_seeds("count_approx", estimating);
  text_form_seeds("count_approx", some, "text_exact");
}

void result_page_seeds() {
  tp_page_lst l;
  // Built by appends: g++ 12 at -O3 warns falsely on "literal" + string.
  std::string tuple(1, '\x01');
  tuple += "name";
  tuple.append(20, '\0');
  for (int i = 0; i < 3; ++i) l.store_obj(tuple.data(), static_cast<int>(tuple.size()));
  l.store_obj("", 0);
  const std::string big(20000, 'L');
  l.store_obj(big.data(), static_cast<int>(big.size()));
  l.store_obj("last", 4);
  std::string be(1, 0), le(1, 2);
  // pget_page() gives one page after another and then null. The caller owns each page, and it is
  // copied into both strings before it is deleted. The strings begin with 0 and 2, the selectors
  // for the two byte orders.
  while (tp_page_t* p = l.pget_page()) {
    be.append(p->bytes(), tp_page_t::kSize);
    le += little_endian(*p);
    delete p;
  }
  put("result_page", "big_endian", be);
  put("result_page", "little_endian", le);
  put("result_page", "one_page", be.substr(0, 1 + tp_page_t::kSize));
  const uint16_t lengths[] = {3, 0, 8160, 8161, 20000, 100, 8157, 29999, 4};
  std::string stored(1, 1);
  // Each length is stored as two bytes, high byte first: 8160 becomes 1F E0. The list has 0, small
  // and large lengths, and several close to 8160. The first byte of the seed, 1, selects the
  // store-and-receive mode.
  for (uint16_t n : lengths) {
    stored.push_back(static_cast<char>(n >> 8));
    stored.push_back(static_cast<char>(n & 0xff));
  }
  put("result_page", "stored", stored);
}

// Scan replies for the result cache: flags, the attribute count byte, the
// type selectors, the object count and the pages. Tuples of (INT4, STRING,
// object id) in either byte order, a null, a value split over pages, and
// points for the pg-style mode.
void result_tuple_seeds() {
  // Builds the four bytes by shifting, so the result does not depend on the machine's own byte
  // order: 7 gives 00 00 00 07, or 07 00 00 00 when `little` is set.
  const auto word = [](uint32_t v, bool little) {
    std::string w(4, '\0');
    for (int i = 0; i < 4; ++i) w[i] = static_cast<char>(v >> (little ? 8 * i : 24 - 8 * i));
    return w;
  };
  const auto oid = [](uint32_t page, bool little) {
    TV_Oid id;
    id.file.disk.node = 0;
    id.file.disk.disk = 1;
    id.file.vol = 2;
    id.file.store = 7;
    id.page = page;
    id.slot = 1;
    char b[TV_Oid::kStoredLen];
    id.toBytes(b);
    std::string s(b, sizeof b);
    if (little)
      for (const auto& [at, w] :
           {std::pair{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 4}, {12, 4}, {16, 2}, {18, 2}})
        std::reverse(s.begin() + at, s.begin() + at + w);
    return s;
  };
  // rows: per tuple its stored attributes (empty: null); then its id.
  const auto seed = [&](const std::string& name, uint8_t flags, const std::string& types,
                        const std::vector<std::vector<std::string>>& rows) {
    const bool little = flags & 1;
    tp_page_lst l;
    uint32_t objects = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
      const uint32_t c = static_cast<uint32_t>(rows[r].size());
      // The header is the attribute count and a null bitmap, rounded up to whole bytes and then to
      // a multiple of 4. Two attributes need one byte, rounded to 4, so the header has 8 bytes; 33
      // attributes need 5, rounded to 8.
      std::string header = word(c, little) + std::string(((c + 7) / 8 + 3) / 4 * 4, '\0');
      for (uint32_t i = 0; i < c; ++i)
        if (rows[r][i].empty())
          header[4 + i / 8] = static_cast<char>(header[4 + i / 8] | 1 << i % 8);
      l.store_obj(header.data(), static_cast<int>(header.size()));
      for (const std::string& v : rows[r]) {
        // A null keeps its place in the object sequence through this text, stored with its
        // terminating zero as 9 bytes. The bitmap bit set above marks the same attribute as null.
        // An empty string in `rows` therefore always means null and cannot express an empty value.
        const std::string o = v.empty() ? std::string("__NULL__", 9) : v;
        l.store_obj(o.data(), static_cast<int>(o.size()));
      }
      const std::string id = oid(static_cast<uint32_t>(r), little);
      l.store_obj(id.data(), static_cast<int>(id.size()));
      // Per tuple these are the header, the c attributes and the object id. The three rows of two
      // attributes below give 3 * 4 = 12 objects.
      objects += c + 2;
    }
    // The byte after the flags is the number of types less one: three types are written as 2. The
    // object count behind the types is big-endian even when the flags say little-endian; only the
    // pages follow the flag.
    std::string input(1, static_cast<char>(flags));
    input += static_cast<char>(types.size() - 1);
    input += types + word(objects, false);
    while (tp_page_t* p = l.pget_page()) {
      input += little ? little_endian(*p) : std::string(p->bytes(), tp_page_t::kSize);
      delete p;
    }
    put("result_tuple", name, input);
  };
  const std::string intStringOid = {0, 2, 7};
  for (const bool little : {false, true}) {
    // The second and third rows have a null in one column each. Strings are filled with zeros to 4
    // bytes, so ann has one and cy two.
    const std::vector<std::vector<std::string>> rows = {
        {word(7, little), std::string("ann\0", 4)},
        {word(static_cast<uint32_t>(-3), little), ""},
        {"", std::string("cy\0\0", 4)}};
    seed(little ? "little_endian" : "big_endian", little ? 1 : 0, intStringOid, rows);
    // Bit 0 of the flags is the byte order and bit 1 the pg-style mode, so the four runs cover 0
    // to 3. The same rows are used, and their numbers are already written in the order that the
    // flag announces.
    seed(little ? "little_pg_style" : "pg_style", little ? 3 : 2, intStringOid, rows);
  }
  std::string big(19999, 'b');
  big += '\0';
  seed("split_value", 0, intStringOid, {{word(1, false), big}, {word(2, false), "z\0\0\0"}});
  const std::string point = {3, 7};
  seed("points_geographic", 6, point,
       {{word(1, false) + word(2, false)},
        {word(5, false) + word(static_cast<uint32_t>(-3), false)}});
}

// A polygon's stored form: the selector byte (bit 0: a little-endian
// sender's, every 32-bit field reversed), then the bytes.
void polygon_stored_seeds() {
  // coords holds x and y alternately, so the point count is half its size: six numbers make a
  // triangle. An odd number of values would drop the last one. The whole stored form is 32-bit
  // fields, so one loop can turn it into the other byte order.
  auto seed = [](const std::string& name, const std::vector<int32_t>& coords, bool little) {
    ClosedPolygonAdt p;
    p.set(static_cast<int32_t>(coords.size() / 2), coords.data());
    p.memToDb();
    std::string b(p.data(), p.size());
    if (little)
      for (size_t at = 0; at + 4 <= b.size(); at += 4)
        std::reverse(b.begin() + at, b.begin() + at + 4);
    put("polygon_stored", name, std::string(1, little ? '\1' : '\0') + b);
  };
  seed("triangle", {0, 0, 10, 0, 0, 10}, false);
  seed("triangle_little", {0, 0, 10, 0, 0, 10}, true);
  seed("empty", {}, false);
  seed("one_point", {5, 5}, false);
  seed("concave", {0, 0, 10, 0, 10, 10, 5, 5, 0, 10}, false);
  seed("closed_repeated", {0, 0, 10, 0, 0, 10, 0, 0, 0, 0}, false);
  seed("extremes", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, 0, -1}, true);
  seed("bowtie", {0, 0, 100, 100, 100, 0, 0, 100}, false);
  // Counts the bytes do not hold, and a box the points do not have.
  std::string hostile(21, '\0');
  // The 21 bytes are the selector, left 0 for big-endian, and a 20-byte head with no points behind
  // it. The count is the first field, so it starts at index 1. The count 0xFFFFFFFF promises far
  // more points than the input holds.
  w_be::store32(&hostile[1], 0xFFFFFFFFu);
  put("polygon_stored", "count_huge", hostile);
  w_be::store32(&hostile[1], 0x20000000u);  // 20 + 8n wraps to 20 in 32 bits
  put("polygon_stored", "count_wraps", hostile);
  ClosedPolygonAdt p;
  const int32_t two[] = {-50, 3, 70, -9};
  p.set(2, two);
  p.memToDb();
  std::string b(p.data(), p.size());
  // b has no selector byte yet, so the count is at 0 and xmin at 4. The real x values are -50 and
  // 70. The count and points stay correct, and only the box disagrees with them.
  w_be::store32(&b[4], 1000);  // xmin above every point
  put("polygon_stored", "box_wrong", std::string(1, '\0') + b);

  // Polygons with holes, and a circle's 12 bytes.
  auto holes = [](const std::string& name, const char* text, bool little) {
    // The value is made by the type's own text reader, so the text has to be valid: the first ring
    // is the outline, the others are holes. Byte order is changed as in `seed` above, field by
    // field over the whole form.
    SwCheesePolyAdt v;
    readValueFromText(text, v);
    v.memToDb();
    std::string h(v.data(), v.size());
    if (little)
      for (size_t at = 0; at + 4 <= h.size(); at += 4)
        std::reverse(h.begin() + at, h.begin() + at + 4);
    put("polygon_stored", name, std::string(1, little ? '\1' : '\0') + h);
  };
  holes("holes_one", "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>", false);
  holes("holes_one_little", "<0 0,10 0,10 10,0 10>, <2 2,4 2,4 4>", true);
  holes("holes_none", "<0 0,10 0,10 10,0 10>", false);
  holes("holes_three", "<0 0,50 0,50 50,0 50>, <1 1,5 1,5 5>, <1 1,5 1,5 5>, <10 10,20 10,20 20>",
        false);
  CircleAdt c(10, 20, 5);
  c.memToDb();
  put("polygon_stored", "circle", std::string(1, '\0') + std::string(c.data(), c.size()));
}

// An array value: the selector byte (element type in bits 0-1: unsigned
// char, unsigned short, int, char; reader in bits 2-3: record, text in the
// string scheme, text in the load-file scheme), then the record or text.
template <typename T>
std::string arrayRecord(NArrayAdt<T>& v) {
  // memToDb() has to run before data() and size(), which describe the stored form. Taking v by
  // reference means the caller's value is converted, not a copy.
  v.memToDb();
  return std::string(v.data(), v.size());
}
void array_values_seeds() {
  // Reads t into v with the default reader scheme. The same array is used for two seeds, one after
  // the other, so each record has to be taken before the next text is read into it.
  auto text = [](NArrayAdt<int>& v, const char* t) {
    std::istringstream in(t);
    AsciiReader r(in);
    v.adtAsciiToMem(r);
  };
  Int4ArrayAdt a;
  text(a, "<2, 3>;<1, 2, 3, 4, 5, -6>");
  put("array_values", "record_int_local", std::string(1, '\x02') + arrayRecord(a));
  text(a, "<300, 300>;\"grid.dat\"");
  put("array_values", "record_int_external", std::string(1, '\x02') + arrayRecord(a));
  Int4ArrayAdt empty;
  put("array_values", "record_int_empty", std::string(1, '\x02') + arrayRecord(empty));
  // A chunked record: a new chunk manager's, after the header.
  MemAccess access;
  LargeStoresAdt stores;
  stores.setAccessPtr(&access);
  ChunkMgr<unsigned char> m(&access);
  uint32_t dims[3] = {100, 80, 60};
  // The order matters: the chunk layout is set first, then the file is made through `stores`,
  // which got its access object above. Only after that are _dbSize() and memToDb() used, so that
  // the record describes a complete manager.
  m.initChunking(3, dims, 0);
  m.initFile(stores);
  // The fixed part is 4 bytes of rank, three 4-byte dimensions and one more byte: 4 * 3 + 5 = 17.
  // The manager's own form follows, at the offset used for p below. Byte 16 keeps the 0 it was
  // filled with.
  std::string rec(4 * 3 + 5 + m._dbSize(), '\0');
  w_be::store32(rec.data(), 3);
  for (int i = 0; i < 3; ++i) w_be::store32(rec.data() + 4 + 4 * i, dims[i]);
  char* p = rec.data() + 17;
  m.memToDb(p);
  put("array_values", "record_uchar_chunked", std::string(1, '\x00') + rec);
  // The first 13 bytes are rank 2, dimensions 3 and 2, and a byte of 1, where the chunked record
  // above has 0. Then come 3 * 2 = 6 elements of two bytes, among them FF FE and 80 00, which have
  // the top bit set.
  std::string shorts = std::string("\0\0\0\2\0\0\0\3\0\0\0\2\1", 13) +
                       std::string("\0\1\0\2\0\3\xFF\xFE\x12\x34\x80\0", 12);
  put("array_values", "record_ushort_local", std::string(1, '\x01') + shorts);
  // The selector packs two numbers: 0x0A is binary 1010, so element type 2 (int) and reader 2
  // (string scheme). 0x0E is 1110, the same type with reader 3 (load-file scheme). The load-file
  // text has a further pair of brackets around the whole value.
  const std::tuple<const char*, char, const char*> texts[] = {
      {"text_int_string", '\x0A', "<2, 3>;<1, 2, 3, 4, 5, 6>"},
      {"text_int_loadfile", '\x0E', "<<2, 3>;<1, 2, 3, 4, 5, 6>>"},
      {"text_int_nodata", '\x0A', "<300, 300>;<>"},
      {"text_int_named", '\x0A', "<300, 300>;\"grid.dat\""},
      {"text_uchar_string", '\x08', "<2>;<a, b>"},
      {"text_char_empty", '\x0B', "<0>;<>"},
      {"text_ushort_rank5", '\x09', "<1, 2, 3, 4, 5>;<>"},
  };
  for (const auto& [name, selector, t] : texts)
    put("array_values", name, std::string(1, selector) + t);
}

// Packed tuple processors: with and without a predicate, projections of
// every kind of expression, an aggregate, and the pass-through flag.
void packed_processor_seeds() {
  pred_world& w = pred_world::get();
  // Turns a catalog-like attribute description into an expression. A length of -1 marks a
  // variable-length attribute, so that flag is derived from it. `left` says which input the
  // attribute belongs to. The inputs are fixed, so a failure here and below stops the program
  // instead of writing a doubtful seed.
  const auto attr = [](const AttrRec& r, bool left = true) {
    auto e = std::make_unique<PredExpr>();
    if (e->put(r.type, r.offset, r.length, static_cast<uint32_t>(r.attrId), r.length == -1, left,
               false) != 0)
      std::abort();
    return e;
  };
  const auto constant = [](baseAdt&& v) {
    auto e = std::make_unique<PredExpr>();
    if (e->put(&v) != 0) std::abort();
    return e;
  };
  const AttrRec a = pred_world::attr("a", AdtInfo::_Int4Adt, 4, 8, 0);
  const AttrRec b = pred_world::attr("b", AdtInfo::_StringAdt, -1, 12, 1);
  const AttrRec c = pred_world::attr("c", AdtInfo::_Int2Adt, 2, 16, 2);
  const AttrRec oid = pred_world::attr("__oid", AdtInfo::_OidAdt, 20, -2, 3);
  // Takes over the tree and deletes it; callers also give up the expressions with release(). A
  // null tree stands for no predicate, and an empty tree is then passed, since init() wants a
  // reference.
  const auto emit = [&](const char* name, PredTreeNode* tree, std::vector<PredExpr*> exprs) {
    ProjList l;
    l.initialize(static_cast<int>(exprs.size()));
    for (PredExpr* e : exprs)
      if (l.put("x", e, NullStoreName) != 0) std::abort();
    TupleProcessor p;
    const PredTreeNode none;
    if (p.init(tree != nullptr ? *tree : none, l, w.stores, nullExtRec) != 0) std::abort();
    // Deleted before pack() is called, so the processor must not depend on the caller's tree after
    // init().
    delete tree;
    Valise v;
    if (p.pack(v) != 0) std::abort();
    put("packed_processor", name, v.data(), v.size());
  };
  emit("empty", nullptr, {});
  emit("projection", nullptr, {attr(a).release(), attr(b).release(), attr(oid).release()});
  auto eq = std::make_unique<PredTreeNode>();
  auto isNull = std::make_unique<PredTreeNode>();
  auto both = new PredTreeNode;
  // Builds (a = 7) or (c is null). The two branches are moved into the Or node, so eq and isNull
  // are empty afterwards and only `both` is left to pass on. The conditions run from left to
  // right, which ensures that the branches are complete before they are joined.
  if (eq->setPredicate(AdtInfo::_eq, attr(a), constant(Int4Adt(7))) != 0 ||
      isNull->setNullPredicate(AdtInfo::_isnull, attr(c), nullptr) != 0 ||
      both->setOr(std::move(eq), std::move(isNull)) != 0)
    std::abort();
  auto* f = new PredFuncEntry;
  if (f->init("plus", 3, AdtInfo::_int_plus, 2, PredFuncEntry::_function,
              AdtInfo::AttrType(AdtInfo::_Int4Adt)) != 0)
    std::abort();
  // attr(a) returns a temporary that is destroyed at the end of this statement. The argument
  // therefore has to be a full copy and not a reference to it. The same holds for the constants
  // and for the aggregate's arguments below.
  f->getArgs()[0].copy(*attr(a));
  f->getArgs()[1].copy(*constant(Int4Adt(1)));
  auto* sum = new PredExpr;
  if (sum->put(f) != 0) std::abort();
  auto* g = new PredFuncEntry;
  if (g->init("count", 4, AdtInfo::_count_agg, 3, PredFuncEntry::_aggregate,
              AdtInfo::AttrType(AdtInfo::_Int4Adt)) != 0)
    std::abort();
  g->getArgs()[0].copy(*attr(a));
  g->getArgs()[1].copy(*constant(Int4Adt(0)));
  g->getArgs()[2].copy(*constant(Int4Adt(0)));
  auto* agg = new PredExpr;
  if (agg->put(g) != 0) std::abort();
  emit("predicate", both, {sum, constant(StringAdt("k")).release(), attr(b, false).release()});
  emit("aggregate", nullptr, {agg});
}

// Operator messages of a cluster of three nodes, behind the target's
// selector byte: the common parts of operators of 0, 1 and 2 inputs, whole
// probe bodies (fields and common part), a statistics reply, and a few
// damaged ones (cut short, a consumer split of an unknown code).
void operator_message_seeds() {
  using operators_testing::placementOf;
  using operators_testing::ProbeOperator;
  operators_testing::FixedPort port(3, 6);
  ClusterPortScope scope(port);
  // Makes a producer without inputs of its own, with a given placement and split policy. It is
  // returned as a plain pointer from new and passed straight to setInput() by the caller.
  const auto input = [](tarv_op_t::part_flag_t split, const Placement& where) {
    auto* in = new ProbeOperator(tarv_op_t::SCAN, 0);
    in->outputName = "IN";
    in->placement = where;
    SplitPolicy p;
    p.code = split;
    in->setOutputInfo(p, Placement(), false);
    return in;
  };
  const auto emit = [](const std::string& name, uint8_t selector, const Valise& v) {
    std::string bytes(1, static_cast<char>(selector));
    bytes.append(reinterpret_cast<const char*>(v.data()), v.size());
    put("operator_message", name, bytes);
  };
  for (int inputs = 0; inputs <= 2; ++inputs) {
    ProbeOperator op(tarv_op_t::SELECT, inputs);
    op.outputName = "OUT";
    if (inputs >= 1)
      (void)op.setInput(0, input(tarv_op_t::SELF_HASH, placementOf({{0, 1}, {}, {3}})));
    if (inputs == 2) (void)op.setInput(1, input(tarv_op_t::ONE2ONE, placementOf({{0}, {0}, {0}})));
    op.tempOutput = inputs == 1;
    op.setOutputInfo(SplitPolicy(), placementOf({{0, 1}, {}, {0, 1, 2}}), inputs != 0);
    op.opGrant = {MemAlloc::HYBRID, 100};
    op.reports = {{5, 100}, {7, 10}, {0, 0}};
    Valise common;
    if (op.packAdditionalInfo(common) != 0) std::abort();
    // Bits 0 and 1 of the selector give the mode, 0 for the common part alone, and the bits above
    // give the input count, so the seeds start with 0, 4 and 8. The target needs the count because
    // it reads the common part without the operator around it. Whole bodies use 1 and the
    // statistics reply 2.
    emit("common_" + std::to_string(inputs), static_cast<uint8_t>(inputs << 2), common);
    Valise body;
    if (op.pack(body) != 0 || op.packAdditionalInfo(body) != 0) std::abort();
    emit("body_" + std::to_string(inputs), 1, body);
    // The damaged seeds are made for one input only. The first half of a valid common part follows
    // a correct selector, so the reader starts normally and then runs out of bytes.
    if (inputs == 1) {
      std::string cut(1, static_cast<char>(1 << 2));
      cut.append(reinterpret_cast<const char*>(common.data()), common.size() / 2);
      put("operator_message", "common_truncated", cut);
      // A consumer split of a code past the last policy.
      SplitPolicy unknown;
      // One past DONT_CARE_PARTITIONING, the highest policy, so it is the smallest code without a
      // meaning. setOutputInfo() changes `op` itself, so this has to come after the valid seeds of
      // this round have been packed.
      unknown.code = static_cast<tarv_op_t::part_flag_t>(tarv_op_t::DONT_CARE_PARTITIONING + 1);
      op.setOutputInfo(unknown, placementOf({{0, 1}, {}, {0, 1, 2}}), true);
      Valise bad;
      if (op.packAdditionalInfo(bad) != 0) std::abort();
      emit("common_split_code", static_cast<uint8_t>(inputs << 2), bad);
    }
  }
  ProbeOperator instance;
  instance.outputStats._objCnt = 12;
  instance.outputStats._bytesLoaded = 110;
  Valise reply;
  (void)instance.end(reply);
  emit("reply", 2, reply);
}

// SQL texts: every statement form of the grammar tests, and texts for the
// scanner's conditions, the parser commands and the caps.
void sql_parser_seeds() {
  // The file number is the position of the form in the shared list, so a form added in the middle
  // shifts the names of all later ones.
  int i = 0;
  for (const auto& f : parse_testing::statement_forms)
    put("sql_parser", "form_" + std::to_string(i++), f.sql);
  // These are not all valid SQL. They are chosen by what the scanner meets: doubled quotes inside
  // literals, two literals to be joined, a comment opener inside a comment, a \r\n line end, a
  // number running into letters, and an unclosed quote at the end of the text.
  const struct {
    const char *name, *sql;
  } more[] = {
      {"define", "DEFINE X 'v'"},
      {"ifdef", "IFDEF X SELECT a FROM t"},
      {"ifndef", "IFNDEF X DELETE FROM t"},
      {"undef", "UNDEF ALL"},
      {"setenv", "SETENV KEL_YYDEBUG ENV(HOME)"},
      {"literals", "SELECT 'a''b' 'c', N'n', B'01' '1', X'0f', \"d\"\"i\" FROM t"},
      {"comments", "/* a /* b */ */ SELECT a -- note\r\n FROM t"},
      {"numbers", "SELECT 1, 1.5, .5e3, 12abc FROM t"},
      {"errors", "SELECT a FROM t; */ 'open"},
      {"nested", "SELECT a FROM t WHERE ((((a = (SELECT b FROM u)))))"},
      {"signs", "SELECT - - - + - a . b . f() FROM t"},
  };
  for (const auto& m : more) put("sql_parser", m.name, m.sql);
}

// plan_replies: the messages a plan of a consumer (operation 1) over a
// producer (operation 0), each on disks 0 and 1 of nodes 0 and 1, gets when
// all goes well, in the target's framing; then the same with a death notice,
// and with an error reply.
void plan_replies_seeds() {
  using operators_testing::ScriptedPort;
  // One framed message: the flags, the dead node's number if bit 1 is set, a two-byte length with
  // the high byte first, then the bytes. A message of 300 bytes has the length bytes 01 2C. The
  // length field limits a message to 65535 bytes.
  const auto frame = [](std::string& out, uint8_t flags, int dead,
                        const std::vector<uint8_t>& bytes) {
    out.push_back(static_cast<char>(flags));
    if ((flags & 2) != 0) out.push_back(static_cast<char>(dead));
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 255));
    out.append(bytes.begin(), bytes.end());
  };
  // First come the endpoint replies of the four disks, then one final reply per operation and
  // disk. deadAt is the index of the final reply that a death notice precedes, and -1 matches
  // none. With `error` set, one of the replies reports a failure.
  const auto run = [&](int deadAt, bool error) {
    std::string out;
    for (int n = 0; n < 2; ++n)
      for (int d = 0; d < 2; ++d) frame(out, 1 | 4, 0, ScriptedPort::withHeader(EP_REPLY, n, d));
    // Counts the final replies over both operations: 0 to 3 belong to the consumer, which comes
    // first, and 4 to 7 to the producer. The inner loop increments it together with d, so it is
    // not reset per node.
    int k = 0;
    for (int32_t op : {1, 0})
      for (int n = 0; n < 2; ++n)
        for (int d = 0; d < 2; ++d, ++k) {
          // With deadAt = 3 the notice names node 1, since k = 3 is node 1, disk 1 of the
          // consumer. It is an additional frame: the final reply of that disk still follows it, as
          // do those of the producer.
          if (k == deadAt) frame(out, 2, n, ScriptedPort::withHeader(DIED, n, n));
          Valise body;
          body.packAnInt(op == 1 ? tarv_op_t::SELECT : tarv_op_t::SCAN);
          // Two 32-bit numbers in big-endian order, 1 and 9, written as bytes so that they are the
          // same on every machine.
          const uint8_t stats[8] = {0, 0, 0, 1, 0, 0, 0, 9};
          body.packAPointer(stats, sizeof stats);
          // k = 5 is the producer's reply from node 0, disk 1. By then all replies of the consumer
          // are in, so the error arrives in the middle of the second operation.
          const bool bad = error && k == 5;
          frame(out, 0, 0,
                ScriptedPort::finalBytes(n, d, op, body, bad ? 56 : 0, 0, bad ? "refused\n" : ""));
        }
    return out;
  };
  put("plan_replies", "clean", run(-1, false));
  put("plan_replies", "death", run(3, false));
  put("plan_replies", "error", run(-1, true));
}

// Takes exactly one argument, the corpus directory, and returns 2 with a usage line otherwise. A
// return of 0 says that the generators ran through; some of them leave out a seed whose value
// could not be built, without changing the status.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-dir\n", argv[0]);
    return 2;
  }
  // Has to come before the first generator, since each of them writes below this directory. A
  // relative path is taken from the working directory.
  root = argv[1];
  twopc_seeds();
  deadlock_seeds();
  comm_seeds();
  lock_seeds();
  key_type_seeds();
  lid_seeds();
  store_dir_seeds();
  option_seeds();
  config_seeds();
  text_seeds();
  log_seeds();
  page_seeds();
  volume_header_seeds();
  protocol_seeds();
  protocol_message_seeds();
  cluster_seeds();
  id_values_seeds();
  large_stores_seeds();
  count_approx_seeds();
  result_page_seeds();
  result_tuple_seeds();
  polygon_stored_seeds();
  array_values_seeds();
  packed_processor_seeds();
  operator_message_seeds();
  sql_parser_seeds();
  plan_replies_seeds();
  return 0;
}
