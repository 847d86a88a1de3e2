// The character values of the tests of the streams and string functions.
//
// WindowedText, a stand-in for a large character value (a CLOB): its
// characters live in a std::string and reach the streams only through
// windows of the streams' own buffers (2048 bytes, or exactly the length for
// a reader of a shorter value), or lent whole when `lend` is set. Every hook
// call is recorded. It reports CLOB's identifier, which no type of this
// library uses.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adt_stream.h"
#include "char_based_adt.h"
#include "integer_adt.h"
#include "string_adt.h"
#include "test_adts.h"

class WindowedText : public TestAdtBase, public CharBasedAdt {
 public:
  static constexpr uint32_t kWindow = 2048;

  explicit WindowedText(std::string t = "") : text(std::move(t)) {}

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(AdtInfo::_ClobAdt); }
  int memToDb() override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int memToDb(char*, int&) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  int dbToMem(const char*, int&, bool) override { return ADT_SAVE_ERROR(adtNOT_IMPLEMENTED); }
  baseAdt* dupBaseType() override { return new WindowedText; }
  bool equal(const baseAdt&) const override { return false; }

  const CharBasedAdt* CastAsConstCharBasedAdt() const override { return this; }
  CharBasedAdt* CastAsCharBasedAdt() override { return this; }
  int CharLength(Int4Adt& len) const override {
    return len.setIntVal(static_cast<int64_t>(text.size()));
  }

  using Call = std::pair<uint32_t, uint32_t>;  // start, count
  std::string text;
  bool lend = false;          // readers get the characters themselves
  uint32_t window = kWindow;  // the streams' buffer size
  uint32_t readsUpTo = ~0u;   // DoRead delivers nothing from this index on
  mutable std::vector<Call> reads;
  std::vector<Call> stores;
  std::vector<uint32_t> lasts;
  std::vector<uint32_t> reserves;

 protected:
  int DoInit(AdtStream& s) const override {
    const uint32_t n = static_cast<uint32_t>(text.size());
    if (s.GetMode() == 1)
      s.SetBuffer(window);
    else if (lend)
      s.SetBuffer(const_cast<char*>(text.data()), n);
    else
      s.SetBuffer(n < window ? n : window);
    return 0;
  }
  int DoRead(uint32_t start, uint32_t n, char* buf, uint32_t& got) const override {
    reads.emplace_back(start, n);
    got = 0;
    if (start >= readsUpTo || start >= text.size()) return ADT_SAVE_ERROR(adtFAILURE);
    got = std::min<uint32_t>(n, static_cast<uint32_t>(text.size()) - start);
    std::memcpy(buf, text.data() + start, got);
    return 0;
  }
  int DoStore(AdtOStream&, uint32_t start, uint32_t n, const char* buf, uint32_t& got) override {
    stores.emplace_back(start, n);
    if (text.size() < start + n) text.resize(start + n);
    text.replace(start, n, buf, n);
    got = n;
    return 0;
  }
  int DoLast(uint32_t total) override {
    lasts.push_back(total);
    return 0;
  }
  int DoReserveSpace(uint32_t n, LargeStoresAdt*) override {
    text.clear();
    reserves.push_back(n);
    return 0;
  }
};

// The tests' access to a STRING's stream hooks.
struct StringHooks {
  static int reserve(StringAdt& v, uint32_t n) { return v.DoReserveSpace(n, nullptr); }
  static int store(StringAdt& v, AdtOStream& w, uint32_t start, uint32_t n, const char* buf,
                   uint32_t& got) {
    return v.DoStore(w, start, n, buf, got);
  }
  static int last(StringAdt& v, uint32_t n) { return v.DoLast(n); }
};
