// For the tests of the sorts over stored files: the streams' scratch volume
// and transaction, relations laid out from a list of column types, their
// tuples built from values and read back from a file, value by value.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "attr_pred_expr.h"
#include "base_adt.h"
#include "file_in_stream.h"
#include "session/attr_rec.h"
#include "stream_fixture.h"
#include "tuple.h"

namespace operators_testing {

class SortFileTest : public stream_testing::StreamTest {
 protected:
  // The streams' set-up on a volume of volumeKB(); a fixture whose inputs
  // outgrow it asks for more.
  virtual int64_t volumeKB() const { return 16384; }
  void SetUp() override {
    useStandardTypes();
    useSpatialTypes();
    initTypeSystem();
    BaseErrorManager::SetLookup(&bpthread_t::callers_error_manager);
    env.start();
    env.run([&] {
      env.device = env.path("sortdev");
      SM_EXPECT_OK(os_m::format_dev(env.device.c_str(), volumeKB(), true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(env.device.c_str(), count, id));
      env.lvid = lvid_t(0x7f000001, 77);
      SM_EXPECT_OK(os_m::create_vol(env.device.c_str(), env.lvid, volumeKB()));
      env.vid = io_m::get_vid(env.lvid);
    });
  }

 public:
  using Bytes = stream_testing::Bytes;
  struct Column {
    AdtInfo::_AttrType type;
    bool notNull = true;
  };
  struct Layout {
    std::vector<AttrRec> attrs;
    uint32_t fixed = 0;
  };

  // Slots in column order from the first slot; 4 bytes for a variable one.
  static Layout layout(std::initializer_list<Column> cols) {
    Layout l;
    uint32_t at = Tuple::firstSlot(static_cast<uint32_t>(cols.size()));
    uint32_t n = 0;
    for (const Column& c : cols) {
      AttrRec a;
      std::snprintf(a.name, sizeof a.name, "c%u", n);
      a.type = AdtInfo::AttrType(c.type);
      a.length = a.type.getSize();
      a.offset = static_cast<int32_t>(at);
      a.attrId = n++;
      a.isNotNull = c.notNull;
      at += a.length == -1 ? 4 : static_cast<uint32_t>(a.length);
      l.attrs.push_back(a);
    }
    l.fixed = at;
    return l;
  }

  // A tuple of the layout; a null pointer is a null value.
  static Bytes row(const Layout& l, std::vector<baseAdt*> values) {
    std::vector<std::unique_ptr<baseAdt>> nulls;
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] == nullptr) {
        baseAdt* v = nullptr;
        EXPECT_EQ(tarvAdtInfo.getInstance(l.attrs[i].type, v), 0);
        v->setNullFlag(true);
        nulls.emplace_back(v);
        values[i] = v;
      }
    Tuple t;
    EXPECT_EQ(t.buildTupleData(static_cast<int32_t>(values.size()), l.attrs.data(), values.data(),
                               static_cast<int>(l.fixed), true),
              0);
    return Bytes(t.body(), t.body() + t.length());
  }

  // A new empty temporary file: its records are not logged.
  stid_t newTemporaryFile() {
    stid_t fid;
    SM_EXPECT_OK(os_m::create_file(env.vid, fid, smlevel_3::t_temporary, serial_t::null, 0));
    return fid;
  }

  // Every tuple of the file, in file order.
  static std::vector<Bytes> records(const stid_t& file) {
    std::vector<Bytes> out;
    FileInputStream in;
    EXPECT_EQ(in.open(file), 0);
    Tuple t;
    bool eof = false;
    while (in.getNextTuple(t, eof) == 0 && !eof) out.emplace_back(t.body(), t.body() + t.length());
    return out;
  }

  // Attribute a of the stored tuple r, as a new value (null flag set for a
  // null).
  static std::unique_ptr<baseAdt> value(const Bytes& r, const AttrRec& a) {
    baseAdt* v = nullptr;
    EXPECT_EQ(tarvAdtInfo.getInstance(a.type, v), 0);
    std::unique_ptr<baseAdt> owned(v);
    Bytes copy = r;
    Tuple t = stream_testing::lent(copy);
    EXPECT_EQ(t.getAttribute(
                  v, AttrPredExpr(a.offset, a.length, a.attrId, a.length == -1, true, a.isNotNull),
                  false),
              0);
    return owned;
  }

  // The property of a store, -1 when it has none.
  static int property(const stid_t& store) {
    smlevel_3::sm_store_property_t p;
    if (os_m::get_store_property(store, p).is_error()) return -1;
    return p;
  }
};

}  // namespace operators_testing
