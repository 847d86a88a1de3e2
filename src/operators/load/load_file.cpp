// LoadFile: set-up and message on the coordinator, the load of each
// instance's share of the files on a data server, and the sums of the
// instances' replies.
#include "load/load_file.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "bpthread.h"
#include "client_desc.h"
#include "error.h"
#include "file_out_stream.h"
#include "framework/called.h"
#include "framework/session_access.h"
#include "interface/sm.h"
#include "local/local_ops.h"
#include "opthread.h"
#include "out_stream.h"
#include "pred_expr.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "session/catalog.h"
#include "storage/load_file.h"
#include "valise.h"

namespace {

// Returning the code lets a caller report and fail in one statement. The line is the caller's own,
// so the trace names the check that failed and not this helper.
int corruptLoad(const char* what, int line) {
  IntError(tarvCORRUPT_ARG_DATA) << "a LOADFILE " << what << " that does not read "
                                 << ELoc(__FILE_NAME__, line);
  return tarvCORRUPT_ARG_DATA;
}

// The streams count in 64 bits and the reply carries 32: a count of 3000000000 is sent as
// 2147483647, where a plain cast would turn it negative.
int32_t saturated(uint64_t n) { return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX)); }

}  // namespace

int LoadFile::initialize(const char_array_t& relation, int n, const char_array_t* names) {
  if (int e = init(nullptr, nullptr)) return called(e, __LINE__);
  // A null array is accepted only together with a count of 0. A negative count would give the copy
  // below a range that ends before it begins.
  if (n < 0 || (n > 0 && names == nullptr)) {
    IntError(tarvBAD_PARAMS) << "a load of " << n << " files " << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  outputName = relation;
  fileNames.assign(names, names + n);
  if (int e = determineOutputSplit()) return called(e, __LINE__);
  return 0;
}

// Works in two steps: a placement over the disks of the device, then one instance per node derived
// from it. The caller's p and fixed are written only once the first step has succeeded.
int LoadFile::placementRequirement(bool& fixed, Placement& p) const {
  Placement data;
  if (int e = data.initOnePerDisk()) return called(e, __LINE__);
  Placement one;
  one.vdId = data.vdId;
  one.initOnePerNode(data);
  p = one;
  fixed = true;
  return 0;
}

// Runs on the coordinator and writes the items in the order start reads them, so a change to one
// needs the same change in the other.
int LoadFile::pack(Valise& v) {
  const char* db = nullptr;
  if (int e = openDatabaseName(db)) return called(e, __LINE__);
  Catalog* cat = threadCatalog();
  ExtentRec rel;
  if (int e = cat->getExtentRec(outputName, rel)) return called(e, __LINE__);
  // The expressions first, so that a failure leaves nothing packed.
  std::vector<std::unique_ptr<PredExpr>> exprs;
  // Filled in step with exprs, so that types[i] and exprs[i] describe the same column. The message
  // gives one count for both lists.
  std::vector<std::string> types;
  AttributeIterator it(cat, outputName);
  AttrRec a;
  while (it.Iter(a) != 0) {
    std::ostringstream type;
    a.type.Pack(type);
    types.push_back(type.str());
    // The reference's not-null flag is the column's: a nullable column
    // takes the file's null form, a NOT NULL one refuses it.
    auto x = std::make_unique<PredExpr>();
    // A length of -1 marks a column of variable length, and the comparison passes that on as a
    // flag of the reference.
    if (int e = x->put(a.type, a.offset, a.length, static_cast<uint32_t>(a.attrId), a.length == -1,
                       true, a.isNotNull))
      return called(e, __LINE__);
    exprs.push_back(std::move(x));
  }
  // The loop ends in the same way after the last column and after a failed read. Without this test
  // a relation read halfway would be packed with too few columns.
  if (it.error() != 0) return called(it.error(), __LINE__);
  // This is the entry that collectStats later adds the replies to, so its code and relation name
  // are set before a reply can arrive.
  if (stats_entry_t* s = statsEntry()) {
    s->opcode = myOpCode();
    (void)s->setName(outputName);  // names of operators fit
  }
  v.packAnInt(myOpCode());
  v.packAString(db);
  v.packAString(outputName);
  v.packAnInt(static_cast<int32_t>(exprs.size()));
  for (const auto& x : exprs)
    if (int e = x->pack(v)) return called(e, __LINE__);
  for (const std::string& t : types) v.packAString(t.c_str());
  v.packAnInt(rel.fixedObjLen);
  v.packAnInt(static_cast<int32_t>(fileNames.size()));
  for (const char_array_t& f : fileNames) v.packAString(f);
  packLoadSettings(v);
  return 0;
}

// Deals the positions out in turn: of 5 files over 2 instances, k = 0 gets 0, 2, 4 and k = 1 gets
// 1, 3. The instances 0 to n - 1 together cover each file once. An n of 0 would never advance the
// loop, hence the early return.
std::vector<int> LoadFile::shareOf(int files, int k, int n) {
  std::vector<int> mine;
  if (n <= 0 || k < 0) return mine;
  for (int i = k; i < files; i += n) mine.push_back(i);
  return mine;
}

// The opcode has already been taken off the message when this runs. The load's own items are all
// read before the output stream is opened, so a message cut within them fails with nothing
// written.
int LoadFile::start(Valise& v) {
  char_array_t db, relation;
  if (int e = unpackName(v, db)) return called(e, __LINE__);
  if (int e = unpackName(v, relation)) return called(e, __LINE__);
  StoreName full;
  if (int e = storeName(db, relation, full)) return called(e, __LINE__);
  int32_t a = 0;
  v.unpackAnInt(a);
  // Each expression takes more than 4 bytes: a count the message cannot
  // hold is refused before anything is made for it.
  if (v.error() != 0 || a < 0 || static_cast<uint32_t>(a) > v.remaining() / 4)
    return corruptLoad("attribute count", __LINE__);
  std::vector<PredExpr> exprs(static_cast<size_t>(a));
  for (PredExpr& x : exprs)
    if (int e = x.unpack(v)) return called(e, __LINE__);
  declared.assign(static_cast<size_t>(a), AdtInfo::AttrType());
  for (AdtInfo::AttrType& t : declared) {
    const char* text = nullptr;
    v.unpackAString(text);
    if (v.error() != 0 || text == nullptr) return corruptLoad("attribute type", __LINE__);
    std::istringstream in(text);
    if (t.Unpack(in) != 0) return corruptLoad("attribute type", __LINE__);
  }
  // Only a character column's length is more than its values' own type
  // tells: every other value is taken as of its own type, as before.
  for (size_t i = 0; i < declared.size(); ++i)
    if (declared[i].baseType() != AdtInfo::_StringAdt) declared[i] = exprs[i].myType();
  int32_t fixed = 0, f = 0;
  v.unpackAnInt(fixed);
  v.unpackAnInt(f);
  // The count is checked before the vector of names is sized by it: with 40 bytes left, 10 names
  // pass and 11 are refused.
  if (v.error() != 0 || fixed < 0 || f < 0 || static_cast<uint32_t>(f) > v.remaining() / 4)
    return corruptLoad("file list", __LINE__);
  opthread_t* w = opthread_t::me();
  // Without a thread message the instance counts as number 0 of 1 and so takes all the files.
  const int32_t k = w != nullptr && w->msg != nullptr ? w->msg->getLogicalThreadId() : 0;
  const int32_t n = w != nullptr && w->msg != nullptr ? w->msg->getNumLogicalThreads() : 1;
  if (n < 1 || k < 0 || k >= n) return corruptLoad("instance number", __LINE__);
  std::vector<char_array_t> all(static_cast<size_t>(f));
  // All the names are unpacked, not just this instance's, because the settings and the common part
  // lie behind them in the message.
  for (char_array_t& name : all)
    if (int e = unpackName(v, name)) return called(e, __LINE__);
  if (unpackLoadSettings(v) != 0) return corruptLoad("helper or load directory", __LINE__);
  std::vector<const char*> mine;
  // These pointers lead into the elements of all, which must stay alive and keep its size until
  // execute has returned.
  for (int i : shareOf(f, k, n)) mine.push_back(all[static_cast<size_t>(i)]);
  bool temporary = false;
  tarv_op_t::file_type_t type = tarv_op_t::DONT_CARE;
  OutputStream* raw = nullptr;
  if (int e = setOutStream(v, temporary, type, raw, full.text, true)) return called(e, __LINE__);
  // From here on each early return also destroys the stream.
  std::unique_ptr<OutputStream> out(raw);
  if (int e = unpackMemAllocation(v)) return called(e, __LINE__);
  if (int e = execute(*out, static_cast<unsigned>(a), exprs.data(), fixed,
                      static_cast<int>(mine.size()), mine.data()))
    return called(e, __LINE__);
  // The counts are taken once the load has succeeded, and end sends them to the coordinator.
  outputStats._objCnt = saturated(out->tupleCount);
  outputStats._bytesLoaded = saturated(out->byteCount);
  if (type != tarv_op_t::DISK_FILE) return 0;  // the network stream is the frame's
  auto* file = dynamic_cast<FileOutputStream*>(out.get());
  const stid_t store = file != nullptr ? file->fileId() : stid_t::null;
  if (int e = out->close()) return called(e, __LINE__);
  // Reached only after close has succeeded. A temporary store, or an output that is no file stream
  // and so has the null id, is left as it is.
  if (!temporary && store != stid_t::null) {
    w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
    if (rc.is_error()) {
      SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
      return tarvSM_ERROR;
    }
  }
  return 0;
}

int LoadFile::execute(OutputStream& out, unsigned numAttrs, PredExpr* attrExprs, int fixedLen,
                      int numFiles, const char** names) {
  bulk::LoadFile loader(bulk::LoadFile::Files::beneathDataRoot);
  // The declared types are passed on only when there is one for each attribute. A caller that did
  // not come through start has none, and the loader then gets a null pointer.
  const bool typed = declared.size() == numAttrs && numAttrs > 0;
  const int e = loader.execute(out, numAttrs, attrExprs, fixedLen, numFiles, names,
                               typed ? declared.data() : nullptr);
  universe = loader.universe();
  if (e != 0) return called(e, __LINE__);
  return 0;
}

// The box goes behind the base reply, where collectStats looks for it.
int LoadFile::end(Valise& reply) {
  if (int e = RealOperator::end(reply)) return called(e, __LINE__);
  reply.packATarvRectangle(universe);
  return 0;
}

int LoadFile::collectStats(Valise& reply, bool last) {
  // The box follows the base reply: read it from a view first, so that it
  // joins the entry before the base hands the entry to the session.
  Valise view(reply.data() + reply.offset(), reply.remaining(), Valise::Source::received);
  int32_t code = 0;
  view.unpackAnInt(code);
  const void* p = nullptr;
  uint32_t n = 0;
  view.unpackAPointer(p, n);
  TarvRectangle box;
  if (view.error() == 0) view.unpackATarvRectangle(box);
  // The block holds two 4-byte counts, tuples and bytes, hence the 8. The whole reply is checked
  // here before the entry is touched, so a reply cut within the box adds no counts either.
  if (view.error() != 0 || n != 8 || code != static_cast<int32_t>(myOpCode()))
    return corruptLoad("reply", __LINE__);
  // A reply beyond the number of instances must not widen the box. It still goes on to the base
  // call, which refuses it.
  if (repliesReceived < placement.count) {
    universe = box;
    if (stats_entry_t* s = statsEntry()) {
      if (repliesReceived == 0)
        s->updateUniverse = box;
      else
        s->updateUniverse += box;
    }
  }
  if (int e = RealOperator::collectStats(reply, last)) return called(e, __LINE__);
  // The view moved only its own position, so the box is read a second time to take it off the
  // reply itself.
  reply.unpackATarvRectangle(box);
  if (reply.error() != 0) return corruptLoad("reply", __LINE__);
  return 0;
}
