// The storage manager's single interface object os_m, as far as it stands
// yet: its options and their setters, the store-flag mapping and the
// configuration record. Every server layer above reaches the store through it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "base/sm_base.h"
#include "base/sm_s.h"
#include "devid_t.h"
#include "file/dir.h"
#include "lid_t.h"
#include "sthread.h"
#include "tid_t.h"
#include "w_rc.h"
#include "xct/xct.h"

struct bf_frame_row_t;
class cvec_t;
struct key_info_t;
class nbox_t;
class option_group_t;
class option_t;
class sort_keys_t;
class sort_stream_i;
struct SmFileMetaStats;
struct SmVolumeMetaStats;
struct rtree_stats_t;
struct sm_du_stats_t;
struct sm_store_info_t;
struct sm_stats_info_t;
class vtable_info_array_t;
class vec_t;

// A point a transaction can roll back to: the log position to return to and
// the transaction that took it. A new one has both zero.
struct sm_save_point_t {
  lsn_t lsn;
  tid_t tid() const { return _tid; }
  tid_t _tid;
};

// "tid:lsn", each as two decimal numbers joined by '.', e.g. "0.12:1.4096".
std::ostream& operator<<(std::ostream&, const sm_save_point_t&);
// Four numbers, each of the first three followed by one character that is
// skipped; on failure the save point is left as it was.
std::istream& operator>>(std::istream&, sm_save_point_t&);

// A scope inside a transaction whose locks are released together when it
// closes. It holds the id of the transaction it is open in, or the null id.
class sm_quark_t {
 public:
  sm_quark_t() = default;
  // Closes an open quark, releasing its locks; a failure there is fatal.
  ~sm_quark_t();
  sm_quark_t(const sm_quark_t&) = delete;
  sm_quark_t& operator=(const sm_quark_t&) = delete;

  // eTWOQUARK when open already, eTWOTRANS with several threads attached.
  w_rc_t open();
  // release false is not supported (fcNOTIMPLEMENTED); eNOQUARK when closed.
  w_rc_t close(bool release = true);
  const tid_t& tid() const { return _tid; }
  explicit operator bool() const { return _tid != tid_t(); }

 private:
  friend std::istream& operator>>(std::istream&, sm_quark_t&);
  tid_t _tid;
};

// "q." and the transaction id.
std::ostream& operator<<(std::ostream&, const sm_quark_t&);
// Skips two characters and reads a transaction id.
std::istream& operator>>(std::istream&, sm_quark_t&);

// The storage manager's fixed configuration, reported by os_m::config_info.
struct sm_config_info_t {
  uint32_t page_size = 0;
  uint32_t max_small_rec = 0;
  uint32_t lg_rec_page_space = 0;
  uint32_t buffer_pool_size = 0;  // KB
  uint32_t lid_cache_size = 0;
  uint32_t max_btree_entry_size = 0;
  uint32_t exts_on_page = 0;
  uint32_t pages_per_ext = 0;
  uint32_t multi_threaded_xct = 0;
  uint32_t preemptive = 0;
  uint32_t serial_bits64 = 0;
  uint32_t logging = 0;
};

// One line of "  label value" pairs; the three fixed flags come after
// pages_per_ext as serial_bits64, preemptive, multi_threaded_xct.
std::ostream& operator<<(std::ostream&, const sm_config_info_t&);

class os_m : public smlevel_0 {
 public:
  // Adds the storage manager's 23 options to group in their fixed order. The
  // group's first refusal is returned and nothing more is added; on success
  // the group is remembered. Each option's default goes through its setter,
  // so the log size and escalation thresholds take their defaults here.
  static w_rc_t setup_options(option_group_t* group);

  // Chooses how the next destruction shuts down: cleanly or quickly.
  static void set_shutdown_flag(bool clean) { shutdown_clean = clean; }

  // The page flags of a store created with property; any other value is a
  // broken caller and stops the process.
  static store_flag_t _make_store_flag(smlevel_3::sm_store_property_t property);

  // Transactions of the calling thread. Each opens the call frame its
  // state demands; a refused frame returns its error and nothing happens.
  // A statistics record handed to begin belongs to the transaction until
  // commit, abort or chain hand it back; the caller then owns it.
  // At most max_active_xcts transactions run at once: begin fails with
  // eTOOMANYTRANS beyond.
  static constexpr uint32_t max_active_xcts = 100;
  static w_rc_t begin_xct(sm_stats_info_t* stats, timeout_in_ms timeout);
  static w_rc_t begin_xct(timeout_in_ms timeout = WAIT_SPECIFIED_BY_THREAD);
  static w_rc_t begin_xct(tid_t& tid, timeout_in_ms timeout = WAIT_SPECIFIED_BY_THREAD);
  // stats is left as it was when the transaction has no record.
  static w_rc_t commit_xct(sm_stats_info_t*& stats, bool lazy = false);
  static w_rc_t commit_xct(bool lazy = false);
  // stats receives the record, or null.
  static w_rc_t abort_xct(sm_stats_info_t*& stats);
  static w_rc_t abort_xct();
  // Commits and goes on in a new transaction carrying the record passed in
  // stats; stats receives the finished transaction's record, or null when
  // it had none (never the record the new transaction now uses).
  static w_rc_t chain_xct(sm_stats_info_t*& stats, bool lazy = false);
  static w_rc_t chain_xct(bool lazy = false);
  static w_rc_t save_work(sm_save_point_t& sp);
  // eBADSAVEPOINT for a save point of another transaction.
  static w_rc_t rollback_work(const sm_save_point_t& sp);
  static uint32_t num_active_xcts() { return xct_t::num_active_xcts(); }
  static xct_t* tid_to_xct(const tid_t& tid) { return xct_t::look_up(tid); }
  static tid_t xct_to_tid(const xct_t* x) { return x->tid(); }
  static xct_state_t state_xct(const xct_t* x) { return x->state(); }
  // The calling thread must have a transaction.
  static concurrency_t xct_lock_level();
  // level is t_cc_record, t_cc_page or t_cc_file.
  static void set_xct_lock_level(concurrency_t level);

  // External two-phase commit. prepare returns the transaction's vote: a
  // read-only or abort vote ends it at once, a commit vote leaves it
  // prepared; preparing a prepared one returns its recorded vote.
  // eNOTEXTERN2PC when the transaction has not entered two-phase commit.
  static w_rc_t prepare_xct(sm_stats_info_t*& stats, vote_t& vote);
  static w_rc_t prepare_xct(vote_t& vote);
  static w_rc_t set_coordinator(const server_handle_t& coordinator);
  // With readonly the calling thread's transaction votes read-only at its
  // prepare whatever it logged, and its branch then commits without forcing
  // the log: for work a crash may lose (temporary stores, which a restart
  // removes). False takes that back.
  static w_rc_t force_vote_readonly(bool readonly = true);
  static w_rc_t enter_2pc(const gtid_t& gtid);
  // Takes over, in the calling thread, the prepared transaction of gtid.
  static w_rc_t recover_2pc(const gtid_t& gtid, bool mayblock, tid_t& tid);
  static w_rc_t query_prepared_xct(int& count);
  static w_rc_t query_prepared_xct(int count, gtid_t list[]);
  // The installed global-deadlock client's calls; eNOGLOBALDEADLOCKCLIENT
  // without one. No frame.
  static w_rc_t unblock_global_xct_waiting_on_lock(const gtid_t& gtid);
  static w_rc_t send_wait_for_graph();
  // Each deletes the object installed before and installs the new one (null
  // allowed); the storage manager deletes the last one at its destruction.
  static w_rc_t set_global_deadlock_client(GlobalDeadlockClient* client);
  static w_rc_t set_deadlock_event_callback(DeadlockEventCallback* callback);
  // Prints the transaction table. No frame.
  static w_rc_t dump_xcts(std::ostream& out);

  // Frameless halves of the calls above.
  static w_rc_t _prepare_xct(sm_stats_info_t*& stats, vote_t& vote);
  static w_rc_t _begin_xct(sm_stats_info_t* stats, tid_t& tid, timeout_in_ms timeout);
  static w_rc_t _commit_xct(sm_stats_info_t*& stats, bool lazy);
  static w_rc_t _abort_xct(sm_stats_info_t*& stats);
  static w_rc_t _chain_xct(sm_stats_info_t*& stats, bool lazy);

  // Serialises the start of transactions with the volume calls that need
  // none to be running.
  static smutex_t _begin_xct_mutex;

  // Direct control of the buffer pool and the log; no call frame, so they
  // may be called in or outside a transaction.
  // Writes every dirty page; with invalidate, also drops every page.
  static w_rc_t force_buffers(bool invalidate = false);
  static w_rc_t force_store_buffers(const stid_t& store, bool invalidate = false);
  // Writes and drops the pages of store 0 of the volume mounted under lvid;
  // eBADVOL when none is.
  static w_rc_t force_vol_hdr_buffers(const lvid_t& lvid);
  static w_rc_t snapshot_buffers(uint32_t& ndirty, uint32_t& nclean, uint32_t& nfree,
                                 uint32_t& nfixed);
  static w_rc_t dump_buffers(std::ostream& out);
  static w_rc_t dump_exts(std::ostream& out, vid_t vid, uint32_t start, uint32_t end);
  static w_rc_t dump_stores(std::ostream& out, vid_t vid, uint32_t start, uint32_t end);
  static void dump_copies(std::ostream&) {}
  // Every later disk read and write first waits msec; 0 removes the delay.
  static w_rc_t set_disk_delay(uint32_t msec);
  // Forces the whole log to disk; without a log there is nothing to force.
  static w_rc_t sync_log();
  // Asks the checkpoint thread for a checkpoint and returns without waiting
  // for it; does nothing without a log or a checkpoint thread.
  static w_rc_t checkpoint();

  // The value of the environment variable name. An unset variable is written
  // to the error log and returned as fcNOTFOUND; value is then left alone.
  static w_rc_t getenv(const char* name, const char*& value);

  // Fills info with the storage manager's fixed configuration and the sizes
  // of the present buffer pool and logical-id cache; cannot fail.
  static w_rc_t config_info(sm_config_info_t& info);

  // Option setters with the group's setter signature.
  static w_rc_t _set_option_logsize(option_t* opt, const char* value, std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_page(option_t* opt, const char* value,
                                                  std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_store(option_t* opt, const char* value,
                                                   std::ostream* err);
  static w_rc_t _set_option_lock_escalate_to_volume(option_t* opt, const char* value,
                                                    std::ostream* err);
  static w_rc_t _set_option_vexlor(option_t* opt, const char* value, std::ostream* err);
  // The yes/no setter, then the switch the option stands for follows it:
  // do_prefetch for sm_prefetch, bf_m::backgroundflush for
  // sm_backgroundflush. A refused value leaves the switch as it was.
  static w_rc_t _set_option_prefetch(option_t* opt, const char* value, std::ostream* err);
  static w_rc_t _set_option_backgroundflush(option_t* opt, const char* value, std::ostream* err);

  // The group given to setup_options; null until then.
  static option_group_t* _options;

  // The options, in the order setup_options adds them.
  static option_t* _processor_set;
  static option_t* _reformat_log;
  static option_t* _prefetch;
  static option_t* _bfm_strategy;
  static option_t* _bufpoolsize;
  static option_t* _locktablesize;
  static option_t* _logdir;
  static option_t* _logging;
  static option_t* _logbufsize;
  static option_t* _logsize;
  static option_t* _vexlor;
  static option_t* _multiserver;
  static option_t* _error_log;
  static option_t* _error_loglevel;
  static option_t* _script_log;
  static option_t* _script_loglevel;
  static option_t* _lockEscalateToPageThreshold;
  static option_t* _lockEscalateToStoreThreshold;
  static option_t* _lockEscalateToVolumeThreshold;
  static option_t* _numLidCacheEntries;
  static option_t* _dcommit_timeout;
  static option_t* _cc_alg_option;

  // ---- Set-up and shutdown, devices and volumes (sm.cpp, sm_vol.cpp)
  // Builds the storage manager from the options that setup_options added
  // and the command line filled: the managers, the log, restart, the check
  // that every volume restart found can be mounted again, a checkpoint and
  // the checkpoint thread. Runs on a storage-manager thread before any
  // other uses the storage manager. A set-up failure is written to the
  // error log and stops the process; so does a second instance.
  os_m();
  // Shuts down cleanly or quickly (set_shutdown_flag) and deletes the
  // managers. Runs after every other thread has stopped using them.
  ~os_m();
  os_m(const os_m&) = delete;
  os_m& operator=(const os_m&) = delete;

  // Live instances: 1 between construction and destruction.
  static int _instance_cnt;

  // Devices and the one volume each holds. Sizes and quotas are in KB, a
  // page being 8 KB; a size whose page count does not fit 32 bits, or a
  // negative one, is eBADARGUMENT. Device names are 1 to 255 characters
  // (eBADARGUMENT else).
  // Fixed stores of every volume: the store directory, the root index (a
  // unique B+-tree from reserved names to 4-byte values) and the store
  // whose pages are one-page stores; user stores follow.
  static constexpr uint32_t dir_store = 1;
  static constexpr uint32_t root_index_store = 2;
  static constexpr uint32_t small_store_store = 3;
  // eDEVTOOLARGE past the process's file-size limit, checked before the
  // frame; eALREADYMOUNTED for a mounted device.
  static w_rc_t format_dev(const char* device, int64_t size_in_KB, bool force);
  // vol_cnt: the volumes on the device, 0 or 1. The volume is mounted under
  // local_vid, or the lowest free id when that is null; an alias id or one
  // in use is eBADVOL. Mounting a volume mounted already changes nothing.
  // The one line of a start the log refused (a log that does not belong
  // to the volumes, found at a mount among them); "" when none was.
  static const std::string& start_refusal();
  static w_rc_t mount_dev(const char* device, uint32_t& vol_cnt, devid_t& devid,
                          vid_t local_vid = vid_t::null);
  // eVOLBUSY while any transaction is active; none can begin meanwhile.
  static w_rc_t dismount_dev(const char* device);
  static w_rc_t dismount_all();
  // Both arrays are the caller's (delete[]); the names point into the
  // device table and last until their device is dismounted. With no device,
  // count 0 and both null.
  static w_rc_t list_devices(const char**& names, devid_t*& devids, uint32_t& count);
  // lvids: an array of count (0 or 1) ids, the caller's (delete[]); null
  // when count is 0.
  static w_rc_t list_volumes(const char* device, lvid_t*& lvids, uint32_t& count);
  // used_KB: the size of the device's volume, 0 without one.
  static w_rc_t get_device_quota(const char* device, int64_t& quota_KB, int64_t& used_KB);
  // A logical volume id not handed out before in this process.
  static w_rc_t generate_new_lvid(lvid_t& lvid);
  // Lays down a volume with its fixed stores on a mounted device (else
  // eDEVNOTMOUNTED) and mounts it; eVOLEXISTS when lvid is mounted.
  static w_rc_t create_vol(const char* device, const lvid_t& lvid, int64_t quota_KB,
                           bool skip_raw_init = false, vid_t local_vid = vid_t::null);
  // Formats the volume's device afresh and mounts it again, empty.
  // eVOLBUSY while any transaction is active.
  static w_rc_t destroy_vol(const lvid_t& lvid);
  // eBADVOL when lvid is not mounted.
  static w_rc_t get_volume_quota(const lvid_t& lvid, int64_t& quota_KB, int64_t& used_KB);
  // No frame: the volume's root index store.
  static w_rc_t vol_root_index(const vid_t& vid, stid_t& root);
  static w_rc_t vol_root_index(const lvid_t& lvid, stid_t& root);

  // Frameless halves; the caller holds a frame with no transaction.
  static w_rc_t _mount_dev(const char* device, uint32_t& vol_cnt, vid_t local_vid);
  // Unless dismount_if_locked, a volume a transaction holds in IX, SIX or
  // EX stays mounted and keeps its device in the table.
  static w_rc_t _dismount_dev(const char* device, bool dismount_if_locked);
  // Leaves the new volume dismounted, with its fixed stores.
  static w_rc_t _create_vol(const char* device, const lvid_t& lvid, int64_t quota_KB,
                            bool skip_raw_init);

  // Logical-id indexes of a volume: a local and a remote B+-tree from
  // serial numbers to logical-id entries, entered in the volume's root
  // index under lid_m::local_index_key and lid_m::remote_index_key (4-byte
  // big-endian store numbers); the root index's own logical id is entered
  // under _root_index_lid_key (4-byte big-endian serial). Each call runs in
  // a transaction of its own.
  static constexpr const char* _root_index_lid_key = "OSM_RESERVED_root_index_lid_key";
  // Key type of both indexes: one unsigned 4-byte serial number.
  static constexpr const char* lid_key_descr = "u4";
  // Gives the volume its two indexes, unless it has them: the local one
  // holds markers at local(reserved_local) and remote(reserved_remote), so
  // the manager hands out no counter up to them, and names the root index
  // under local(reserved_local + 1). Then registers the volume with the
  // logical-id manager; a failure there leaves the indexes in place.
  static w_rc_t add_logical_id_index(const lvid_t& lvid, uint32_t reserved_local,
                                     uint32_t reserved_remote);
  static w_rc_t has_logical_id_index(const lvid_t& lvid, bool& has);
  // Registers a mounted volume's indexes with the logical-id manager; a
  // volume without them is left alone. No frame.
  static w_rc_t _add_lid_volume(vid_t vid);
  // The logical id of the volume's root index; eBADVOL when the volume has
  // no logical-id indexes.
  static w_rc_t vol_root_index(const lvid_t& lvid, serial_t& serial);

#ifdef TARV_TEST_HOOKS
  // Test builds only (never in the server): every log record inserted from
  // now until the process ends is written damaged, for tests of what
  // restart makes of a damaged log. The calling transaction's buffered
  // records are pushed to the log first, intact. Needs an active
  // transaction.
  static w_rc_t start_log_corruption();
#endif

  // The logical-id manager's cache switch (on after start-up), and a test
  // aid that fills the cache with count made-up entries of lvid. No frame.
  static w_rc_t set_lid_cache_enable(bool enable);
  static w_rc_t lid_cache_enabled(bool& enabled);
  static w_rc_t test_lid_cache(const lvid_t& lvid, int count);

  // Lock calls: the calling thread's transaction locks, unlocks and queries
  // names of the lock hierarchy and tunes its escalation and lock cache.
  // Each needs an active transaction; dump_locks needs none.
  static w_rc_t lock(const lockid_t& n, lock_mode_t mode, lock_duration_t duration,
                     timeout_in_ms timeout);
  static w_rc_t unlock(const lockid_t& n);
  // flag chooses the lock manager's mark: passed on to child locks or not.
  static w_rc_t dont_escalate(const lockid_t& n, bool flag);
  // flag true counts a lock implied by a coarser one.
  static w_rc_t query_lock(const lockid_t& n, lock_mode_t& mode, bool flag);
  static w_rc_t get_escalation_thresholds(int32_t& to_page, int32_t& to_store, int32_t& to_volume);
  // -1 leaves a threshold as it is; every other value, 0 included, is
  // stored as given.
  static w_rc_t set_escalation_thresholds(int32_t to_page, int32_t to_store, int32_t to_volume);
  static w_rc_t set_lock_cache_enable(bool enable);
  static w_rc_t lock_cache_enabled(bool& enabled);
  static w_rc_t dump_locks(std::ostream& out);
  // The same by logical id: the record, store or page (page 0 standing for
  // its store) that (lvid, serial) names. unlock and query_lock accept
  // records and stores only (eBADLOGICALID otherwise); the volume forms
  // lock the whole volume mounted as lvid.
  static w_rc_t lock(const lvid_t& lvid, const serial_t& serial, lock_mode_t mode,
                     lock_duration_t duration, timeout_in_ms timeout);
  static w_rc_t lock(const lvid_t& lvid, lock_mode_t mode, lock_duration_t duration,
                     timeout_in_ms timeout);
  static w_rc_t unlock(const lvid_t& lvid, const serial_t& serial);
  static w_rc_t dont_escalate(const lvid_t& lvid, const serial_t& serial, bool flag);
  static w_rc_t dont_escalate(const lvid_t& lvid, bool flag);
  static w_rc_t query_lock(const lvid_t& lvid, const serial_t& serial, lock_mode_t& mode,
                           bool flag);
  // The lock name of a logical id; with pages false a page id is refused.
  static w_rc_t _lid_lock_name(const lvid_t& lvid, const serial_t& serial, bool pages,
                               lockid_t& name);
  static w_rc_t _vol_lock_name(const lvid_t& lvid, lockid_t& name);

  // Statistics: disk usage, meta statistics, gathering and system-view rows.
  // The disk-usage calls add into du, never assign, and leave it unchanged
  // on failure; with audit every partial result is checked as well.
  static w_rc_t get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit = true);
  static w_rc_t get_du_statistics(const lvid_t& lvid, sm_du_stats_t& du, bool audit = true);
  static w_rc_t get_du_statistics(const lvid_t& lvid, const serial_t& serial, sm_du_stats_t& du,
                                  bool audit = true);
  static w_rc_t get_du_statistics(const stid_t& stid, sm_du_stats_t& du, bool audit = true);
  // cc is t_cc_vol (the volume locked SH) or t_cc_none; else eBADCCLEVEL.
  static w_rc_t get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats,
                                      concurrency_t cc = t_cc_none);
  // Each element names a file by its small-record store; its large-record
  // store number is filled in. cc is t_cc_file (each file opened SH) or
  // t_cc_none; else eBADCCLEVEL before any store is opened. batch counts all
  // the stores in one pass over the volume's extent map.
  static w_rc_t get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files,
                                    bool batch = false, concurrency_t cc = t_cc_none);
  static w_rc_t _get_du_statistics(const stpgid_t& id, sm_du_stats_t& du, bool audit);
  static w_rc_t _get_du_statistics(vid_t vid, sm_du_stats_t& du, bool audit);
  static w_rc_t _get_volume_meta_stats(vid_t vid, SmVolumeMetaStats& stats, concurrency_t cc);
  static w_rc_t _get_file_meta_stats(vid_t vid, uint32_t count, SmFileMetaStats* files, bool batch,
                                     concurrency_t cc);
  // Fills info from the store's directory entry, taking no lock; for a
  // B+-tree the key descriptor text goes into info's buffer (eRECWONTFIT
  // when it does not fit). The logical id in info is left alone.
  static w_rc_t get_store_info(const stpgid_t& id, sm_store_info_t& info);
  static w_rc_t get_store_info(const lvid_t& lvid, const serial_t& serial, sm_store_info_t& info);
  static w_rc_t _get_store_info(const stpgid_t& id, sm_store_info_t& info);

  // Copies the calling transaction's statistics record, when it has one
  // (the thread's own counters added first); reset clears the record.
  static w_rc_t gather_xct_stats(sm_stats_info_t& stats, bool reset = false);
  // Copies the process's statistics; reset clears them with the log's and
  // the thread package's. Never fails.
  static w_rc_t gather_stats(sm_stats_info_t& stats, bool reset = false);
  // Each fills t with one row per live object of its kind (stats_collect:
  // one row of the process's sm_stats_t counters); fcOUTOFMEMORY when the
  // table cannot be built.
  static w_rc_t class_factory_collect(vtable_info_array_t& t);
  static w_rc_t class_factory_collect_histogram(vtable_info_array_t& t);
  static w_rc_t xct_collect(vtable_info_array_t& t);
  static w_rc_t lock_collect(vtable_info_array_t& t);
  static w_rc_t bp_collect(vtable_info_array_t& t);
  static w_rc_t thread_collect(vtable_info_array_t& t);
  static w_rc_t io_collect(vtable_info_array_t& t);
  static w_rc_t stats_collect(vtable_info_array_t& t);
  // The lock requests and the frames holding a page as binary rows, in the
  // orders of lock_collect and bp_collect; fcOUTOFMEMORY when the rows
  // cannot be held.
  static w_rc_t lock_collect(std::vector<lock_row_t>& rows);
  static w_rc_t bp_collect(std::vector<bf_frame_row_t>& rows);

  // Record files and records by physical id. Each public call opens the
  // call frame for an active transaction and runs the inner step of the same
  // name; the inner steps open no frame and run in the caller's transaction
  // (the sort, the bulk loads, the record pin and the logical-id calls use
  // them). A record step given a serial other than serial_t::null refuses a
  // record whose tag carries another one (eBADLOGICALID).
  static w_rc_t create_file(vid_t vid, stid_t& fid, smlevel_3::sm_store_property_t property,
                            const serial_t& serial, uint32_t cluster_hint);
  static w_rc_t destroy_file(const stid_t& fid);
  static w_rc_t set_store_property(stid_t stid, smlevel_3::sm_store_property_t property);
  static w_rc_t get_store_property(stid_t stid, smlevel_3::sm_store_property_t& property);
  // len_hint is the body length the record is expected to reach; the
  // larger of it and data's size decides whether it starts small or large.
  static w_rc_t create_rec(const stid_t& fid, const vec_t& hdr, uint32_t len_hint,
                           const vec_t& data, rid_t& rid, const serial_t& serial);
  static w_rc_t destroy_rec(const rid_t& rid);
  // Destroys the n records in the order given; a run of them on one page
  // shares one fix of it. All of them, or none and the first error.
  static w_rc_t destroy_recs(int n, const rid_t* rids);
  static w_rc_t update_rec(const rid_t& rid, uint32_t start, const vec_t& data);
  static w_rc_t update_rec_hdr(const rid_t& rid, uint32_t start, const vec_t& hdr);
  static w_rc_t append_rec(const rid_t& rid, const vec_t& data, bool move);
  // Never moves the record, whatever room its page has left.
  static w_rc_t truncate_rec(const rid_t& rid, uint32_t amount);

  static w_rc_t _create_file(vid_t vid, stid_t& fid, smlevel_3::sm_store_property_t property,
                             const serial_t& serial, uint32_t cluster_hint);
  // For a file made under a logical id that exists already: its own store
  // starts near first_ext, its large-record store near extent 0.
  static w_rc_t _create_file_id(vid_t vid, uint32_t first_ext, stid_t& fid,
                                smlevel_3::sm_store_property_t property, const serial_t& serial);
  static w_rc_t _destroy_file(const stid_t& fid);
  // Destroys old_fid and hands its large-record store to new_fid, whose own
  // large-record store is destroyed: large-record descriptors copied from
  // old_fid's records into new_fid's stay valid.
  static w_rc_t _destroy_n_swap_file(const stid_t& old_fid, const stid_t& new_fid);
  static w_rc_t _set_store_property(stid_t stid, smlevel_3::sm_store_property_t property);
  static w_rc_t _get_store_property(stid_t stid, smlevel_3::sm_store_property_t& property);
  // place_at_end: the search for space starts at the file's last page
  // rather than its first.
  static w_rc_t _create_rec(const stid_t& fid, const vec_t& hdr, uint32_t len_hint,
                            const vec_t& data, rid_t& rid, const serial_t& serial,
                            bool place_at_end);
  static w_rc_t _destroy_rec(const rid_t& rid, const serial_t& serial);
  static w_rc_t _update_rec(const rid_t& rid, uint32_t start, const vec_t& data,
                            const serial_t& serial);
  // Overwrites hdr.size() header bytes from start; the header keeps its
  // length.
  static w_rc_t _update_rec_hdr(const rid_t& rid, uint32_t start, const vec_t& hdr,
                                const serial_t& serial);
  // Never moves the record: a small record whose page lacks room fails with
  // eRECWONTFIT (move false) or fcNOTIMPLEMENTED (move true).
  static w_rc_t _append_rec(const rid_t& rid, const vec_t& data, bool move, const serial_t& serial);
  // should_forward: the record became short enough to be small but its
  // page has no room for it as a small record; it stays large.
  static w_rc_t _truncate_rec(const rid_t& rid, uint32_t amount, bool& should_forward,
                              const serial_t& serial);

  // Indexes: creation and destruction, by physical and by logical id, and
  // their key and box associations (smindex.cpp). A B+-tree index is named
  // by a store-page id: its store with page 0, or for a one-page index the
  // volume's store 3 and its page. Public calls need an active transaction;
  // the inner steps (leading underscore) run in the caller's transaction
  // without an entry check.
  using ndx_t = sinfo_s::ndx_t;
  using enum sinfo_s::ndx_t;
  using sm_store_property_t = smlevel_3::sm_store_property_t;

  // key_desc is a key-type descriptor text of 1 to 19 components. Without a
  // concurrency mode an index is locked by key value (t_cc_kvl). The
  // physical forms refuse t_temporary (eBADSTOREFLAGS) before any work.
  static w_rc_t create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                             const char* key_desc, concurrency_t cc, stid_t& stid,
                             const serial_t& serial = serial_t::null);
  static w_rc_t create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                             const char* key_desc, stid_t& stid,
                             const serial_t& serial = serial_t::null);
  // A regular index expected to hold fewer than 8 (units of) entries starts
  // as a one-page index; it gets a store of its own when it outgrows the
  // page.
  static w_rc_t create_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                             const char* key_desc, concurrency_t cc, uint32_t size,
                             serial_t& serial);
  static w_rc_t create_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                             const char* key_desc, uint32_t size, serial_t& serial);
  // An R-tree ("md" index) of dim dimensions, 1 to 4 (eBADARGUMENT else).
  static w_rc_t create_md_index(vid_t vid, ndx_t ntype, sm_store_property_t property, stid_t& stid,
                                int16_t dim, const serial_t& serial = serial_t::null);
  static w_rc_t create_md_index(const lvid_t& lvid, ndx_t ntype, sm_store_property_t property,
                                serial_t& serial, int16_t dim);
  static w_rc_t destroy_index(const stid_t& stid);
  static w_rc_t destroy_index(const lvid_t& lvid, const serial_t& serial);
  static w_rc_t destroy_md_index(const stid_t& stid);
  static w_rc_t destroy_md_index(const lvid_t& lvid, const serial_t& serial);

  // Key associations of a B+-tree index. An element length passed in is
  // the size of the buffer; it comes back as the element's length. A lookup
  // that finds nothing succeeds with found false. The physical create_assoc
  // returns e1PAGESTORELIMIT for a full one-page index; the logical one
  // converts the index and inserts into its new store.
  static w_rc_t create_assoc(const stid_t& stid, const cvec_t& key, const cvec_t& el);
  static w_rc_t create_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                             const cvec_t& el);
  static w_rc_t destroy_assoc(const stid_t& stid, const cvec_t& key, const cvec_t& el);
  static w_rc_t destroy_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                              const cvec_t& el);
  // Removes the n associations (keys[i], the elen bytes at els + i * elen)
  // of the B+-tree index in its key order, the index reached once: all of
  // them, or none and the first error.
  static w_rc_t destroy_assocs(const stid_t& stid, int n, const std::string* keys,
                               const unsigned char* els, uint32_t elen);
  static w_rc_t destroy_all_assoc(const stid_t& stid, const cvec_t& key, int& num_removed);
  static w_rc_t destroy_all_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key,
                                  int& num_removed);
  static w_rc_t find_assoc(const stid_t& stid, const cvec_t& key, void* el, uint32_t& elen,
                           bool& found);
  static w_rc_t find_assoc(const lvid_t& lvid, const serial_t& serial, const cvec_t& key, void* el,
                           uint32_t& elen, bool& found);
  // Box associations of an R-tree index.
  static w_rc_t create_md_assoc(const stid_t& stid, const nbox_t& key, const cvec_t& el);
  static w_rc_t create_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& key,
                                const cvec_t& el);
  static w_rc_t destroy_md_assoc(const stid_t& stid, const nbox_t& key, const cvec_t& el);
  static w_rc_t destroy_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& key,
                                 const cvec_t& el);
  static w_rc_t find_md_assoc(const stid_t& stid, const nbox_t& key, void* el, uint32_t& elen,
                              bool& found);
  static w_rc_t find_md_assoc(const lvid_t& lvid, const serial_t& serial, const nbox_t& key,
                              void* el, uint32_t& elen, bool& found);

  // Inner steps. A refused creation leaves the store or page it made to the
  // caller's transaction, whose abort gives it back.
  static w_rc_t _create_index(vid_t vid, ndx_t ntype, sm_store_property_t property,
                              const char* key_desc, concurrency_t cc, bool one_page,
                              stpgid_t& stpgid, const serial_t& serial);
  static w_rc_t _create_md_index(vid_t vid, ndx_t ntype, sm_store_property_t property, stid_t& stid,
                                 int16_t dim, const serial_t& serial);
  static w_rc_t _destroy_index(const stpgid_t& stpgid);
  static w_rc_t _destroy_md_index(const stid_t& stid);
  // Moves the one-page index old_id, named by lid, into a new store of its
  // volume and associates lid with that store.
  static w_rc_t _convert_to_store(const lid_t& lid, const stpgid_t& old_id, stid_t& new_stid);
  static w_rc_t _create_assoc(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el);
  static w_rc_t _destroy_assoc(const stpgid_t& stpgid, const cvec_t& key, const cvec_t& el);
  static w_rc_t _destroy_all_assoc(const stpgid_t& stpgid, const cvec_t& key, int& num_removed);
  static w_rc_t _find_assoc(const stpgid_t& stpgid, const cvec_t& key, void* el, uint32_t& elen,
                            bool& found);
  static w_rc_t _create_md_assoc(const stid_t& stid, const nbox_t& key, const cvec_t& el);
  static w_rc_t _destroy_md_assoc(const stid_t& stid, const nbox_t& key, const cvec_t& el);
  static w_rc_t _find_md_assoc(const stid_t& stid, const nbox_t& key, void* el, uint32_t& elen,
                               bool& found);
  // Record files and records by logical id: (lvid, serial) is translated by
  // the logical-id manager; a step that fails on a translation from the
  // cache is run again on a fresh translation as long as that differs.
  // New files and records get new local serials; a logical file is never
  // temporary (eNOLOGICALTEMPFILES).
  static w_rc_t create_file(const lvid_t& lvid, serial_t& lfid,
                            smlevel_3::sm_store_property_t property, uint32_t cluster_hint);
  // For a serial the caller already holds (create_id); takes every property.
  static w_rc_t create_file_id(const lvid_t& lvid, const serial_t& lfid, uint32_t first_ext,
                               smlevel_3::sm_store_property_t property);
  // Removes the logical ids of the file's records, the file and its own id.
  static w_rc_t destroy_file(const lvid_t& lvid, const serial_t& lfid);
  static w_rc_t set_store_property(const lvid_t& lvid, const serial_t& lfid,
                                   smlevel_3::sm_store_property_t property);
  static w_rc_t get_store_property(const lvid_t& lvid, const serial_t& lfid,
                                   smlevel_3::sm_store_property_t& property);
  // Reserves count consecutive local serials for later create_rec_id calls.
  static w_rc_t create_id(const lvid_t& lvid, int count, serial_t& first);
  // Without a record id the search for space starts at the file's last
  // page; with one, at its first.
  static w_rc_t create_rec(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                           uint32_t len_hint, const vec_t& data, serial_t& lrid);
  static w_rc_t create_rec(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                           uint32_t len_hint, const vec_t& data, serial_t& lrid, rid_t& rid);
  static w_rc_t create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                              uint32_t len_hint, const vec_t& data, const serial_t& lrid);
  static w_rc_t create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                              uint32_t len_hint, const vec_t& data, const serial_t& lrid,
                              rid_t& rid, bool place_at_end);
  static w_rc_t destroy_rec(const lvid_t& lvid, const serial_t& lrid);
  static w_rc_t update_rec(const lvid_t& lvid, const serial_t& lrid, uint32_t start,
                           const vec_t& data);
  static w_rc_t update_rec_hdr(const lvid_t& lvid, const serial_t& lrid, uint32_t start,
                               const vec_t& hdr);
  // A record that cannot grow in place is moved (forwarded) under the same
  // logical id; so is one that a truncation leaves small but homeless.
  static w_rc_t append_rec(const lvid_t& lvid, const serial_t& lrid, const vec_t& data);
  static w_rc_t truncate_rec(const lvid_t& lvid, const serial_t& lrid, uint32_t amount);

  static w_rc_t serial_to_stid(const lvid_t& lvid, const serial_t& serial, stid_t& stid);
  static w_rc_t serial_to_rid(const lvid_t& lvid, const serial_t& serial, rid_t& rid);
  // The logical serial of the file that holds the record.
  static w_rc_t lfid_of_lrid(const lvid_t& lvid, const serial_t& lrid, serial_t& lfid);
  // A remote link is followed to the local id it finally names; a local id
  // comes back unchanged.
  static w_rc_t convert_to_local_id(const lvid_t& lvid, const serial_t& serial, lvid_t& local_lvid,
                                    serial_t& local_serial);
  // A serial on the local volume that refers to (remote_lvid,
  // remote_serial); the existing one when the volume has a link already.
  static w_rc_t link_to_remote_id(const lvid_t& local_lvid, serial_t& local_serial,
                                  const lvid_t& remote_lvid, const serial_t& remote_serial);
  // With or without a transaction; eBADVOL when nothing mounted matches.
  static w_rc_t lvid_to_vid(const lvid_t& lvid, vid_t& vid);
  static w_rc_t vid_to_lvid(vid_t vid, lvid_t& lvid);

  static w_rc_t _create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                               uint32_t len_hint, const vec_t& data, const serial_t& lrid);
  static w_rc_t _create_rec_id(const lvid_t& lvid, const serial_t& lfid, const vec_t& hdr,
                               uint32_t len_hint, const vec_t& data, const serial_t& lrid,
                               rid_t& rid, bool place_at_end);
  // Removes the logical id (on lvid) of every record of the file.
  static w_rc_t _remove_file_lids(const stid_t& fid, const lvid_t& lvid);
  // Moves the record at old_rid, whose logical id is (lvid, serial), to a
  // new record of the same file with appended added to its body, and points
  // the logical id at it. The record pin uses it too.
  static w_rc_t _forward_rec(const lvid_t& lvid, const serial_t& serial, const rid_t& old_rid,
                             const vec_t& appended, rid_t& new_rid);

  // Second-generation file sort (newsort_file.cpp): sorts fid's records on
  // the keys of kl into sfid, which the caller created, or into index
  // entries for a bulk load; tapes go to the volumes of vid in turn.
  static w_rc_t sort_file(const stid_t& fid, const stid_t& sfid, int nvids, const vid_t* vid,
                          sort_keys_t& kl, uint32_t min_rec_sz, int run_size, int max_mem);
  static w_rc_t sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                          const serial_t& s_lfid, int nvids, const lvid_t* lvids, sort_keys_t& kl,
                          uint32_t min_rec_sz, int run_size, int max_mem, bool keep_logical_id);
  static w_rc_t _sort_file(const stid_t& fid, const lvid_t& lvid, const stid_t& sfid, int nvids,
                           const vid_t* vid, sort_keys_t& kl, uint32_t min_rec_sz, int run_size,
                           int max_mem, bool keep_logical_id);
  static w_rc_t new_sort_file(const stid_t& fid, vid_t vid, stid_t& sfid,
                              smlevel_3::sm_store_property_t property, const key_info_t& ki,
                              int run_size, bool unique, bool destructive, const serial_t& serial);
  static w_rc_t new_sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                              serial_t& s_lfid, smlevel_3::sm_store_property_t property,
                              const key_info_t& ki, int run_size, bool unique, bool destructive);
  static w_rc_t _new_sort_file(const stid_t& fid, const lvid_t& lvid, const serial_t& lfid,
                               const stid_t& sfid, const lvid_t& s_lvid, const serial_t& s_lfid,
                               const key_info_t& ki, int run_size, bool logical, bool unique,
                               bool keep);

  // File sort (sort_file.cpp). Sorts the records of fid on key into a new
  // file sfid on vid with property and serial; runs of run_size input
  // pages (at least 3; 0 leaves it to the sort, which sizes runs from the
  // buffer pool), duplicates dropped with unique, the input destroyed
  // and its large-record pages handed over with destructive. last selects
  // the second-generation sort.
  static w_rc_t sort_file(const stid_t& fid, vid_t vid, stid_t& sfid, sm_store_property_t property,
                          const key_info_t& key, int run_size, bool unique, bool destructive,
                          const serial_t& serial, bool last);
  static w_rc_t _sort_file(const stid_t& fid, vid_t vid, stid_t& sfid, sm_store_property_t property,
                           const key_info_t& key, int run_size, bool unique, bool destructive,
                           const serial_t& serial, const lvid_t& lvid);
  // The same sort by logical id: the result is a new logical file on
  // s_lvid whose serial is returned in s_lfid; a destructive sort also
  // retires the input's logical id.
  static w_rc_t sort_file(const lvid_t& lvid, const serial_t& lfid, const lvid_t& s_lvid,
                          serial_t& s_lfid, sm_store_property_t property, const key_info_t& key,
                          int run_size, bool unique, bool destructive);

  // Index bulk loads, printing and statistics. A load fills an empty index
  // from a record file in key order (B+-tree: header the key, body the
  // element; R-tree: header the box) and leaves its store regular with its
  // pages on disk; it clears and fills the tree's member of stats. The
  // logical forms name the source file by logical id too and move a
  // one-page B+-tree into a store of its own first.
  static w_rc_t bulkld_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                             bool sort_duplicates, bool lexify_keys);
  static w_rc_t bulkld_index(const lvid_t& lvid, const serial_t& serial, const lvid_t& source_lvid,
                             const serial_t& source_serial, sm_du_stats_t& stats,
                             bool sort_duplicates, bool lexify_keys);
  // fill_pct at most 99 with expansion_pct at least 101 cuts pages by the
  // area-growth heuristic; universe (may be null) bounds all boxes.
  static w_rc_t bulkld_md_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                                int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe);
  static w_rc_t bulkld_md_index(const lvid_t& lvid, const serial_t& serial,
                                const lvid_t& source_lvid, const serial_t& source_serial,
                                sm_du_stats_t& stats, int16_t fill_pct, int16_t expansion_pct,
                                const nbox_t* universe);
  // On the standard output.
  static w_rc_t print_index(stid_t stid);
  static w_rc_t print_index(const lvid_t& lvid, const serial_t& serial);
  static w_rc_t print_md_index(stid_t stid);
  static w_rc_t print_md_index(const lvid_t& lvid, const serial_t& serial);
  static w_rc_t draw_rtree(const stid_t& stid, std::ostream& out);
  static w_rc_t draw_rtree(const lvid_t& lvid, const serial_t& serial, std::ostream& out);
  static w_rc_t rtree_stats(const stid_t& stid, rtree_stats_t& stats, uint16_t size,
                            uint16_t* overlap, bool audit);
  static w_rc_t rtree_stats(const lvid_t& lvid, const serial_t& serial, rtree_stats_t& stats,
                            uint16_t size, uint16_t* overlap, bool audit);
  // Fails for a logical volume that is not registered; needs no transaction.
  static w_rc_t print_lid_index(const lvid_t& lvid);

  static w_rc_t _bulkld_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                              bool sort_duplicates, bool lexify_keys);
  static w_rc_t _bulkld_md_index(const stid_t& stid, const stid_t& source, sm_du_stats_t& stats,
                                 int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe);
  static w_rc_t _print_index(const stpgid_t& id);
  static w_rc_t _print_md_index(const stid_t& stid);
  static w_rc_t _draw_rtree(const stid_t& stid, std::ostream& out);
  static w_rc_t _rtree_stats(const stid_t& stid, rtree_stats_t& stats, uint16_t size,
                             uint16_t* overlap, bool audit);

  // Index bulk loads from a sort stream: as the file forms, but the store
  // keeps its flags and its pages are not forced.
  static w_rc_t bulkld_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats);
  static w_rc_t bulkld_md_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats,
                                int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe);
  static w_rc_t _bulkld_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats);
  static w_rc_t _bulkld_md_index(const stid_t& stid, sort_stream_i& stream, sm_du_stats_t& stats,
                                 int16_t fill_pct, int16_t expansion_pct, const nbox_t* universe);
};

// A store's description as its directory entry gives it. The record owns a
// key descriptor buffer of the size it was made with (none for a size of 0
// or below).
struct sm_store_info_t {
  explicit sm_store_info_t(int32_t len)
      : key_descr_len(len > 0 ? len : 0),
        key_descr(key_descr_len > 0 ? new char[key_descr_len]() : nullptr) {}
  ~sm_store_info_t() { delete[] key_descr; }
  sm_store_info_t(const sm_store_info_t&) = delete;
  sm_store_info_t& operator=(const sm_store_info_t&) = delete;

  uint32_t store = 0;
  uint8_t store_type = 0;  // sinfo_s::store_t
  uint8_t index_type = 0;  // sinfo_s::ndx_t, 0 for none
  uint8_t cc_type = 0;     // concurrency_t
  uint8_t eff = 0;         // fill factor in percent
  uint32_t large_store = 0;
  uint32_t root = 0;
  serial_t logical_id;
  uint32_t nkc = 0;
  int32_t key_descr_len = 0;
  char* key_descr = nullptr;
};

// Debugger entry points: each prints a table of the storage manager to the
// standard output and flushes it.
extern "C" {
void sm_dumplocks();
void sm_dumpxcts();
void sm_dumpbuffers();
void sm_dumpexts(int vid, int start, int end);
void sm_dumpstores(int vid, int start, int end);
}
