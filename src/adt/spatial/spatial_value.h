// The shape every spatial value class shares, written once: its type
// identifier and prototype copy, hashable and spatial, the stored form made
// in the value's own buffer, and the read of a stored form from a sender of
// either byte order. FixedSpatialAdt adds what the fixed-size types (POINT,
// RECTANGLE, CIRCLE) share: a stored form of exactly N big-endian 32-bit
// fields and no header, whose length is checked before anything changes.
#pragma once

#include <cstdint>

#include "adt_error.h"
#include "base_adt.h"
#include "scalar_shape.h"
#include "spatial_shape.h"

namespace spatial {

// Derived reads a stored form in either byte order with
// int readStored(const char* bytes, int& len, bool littleSender).
template <class Derived, AdtInfo::_AttrType Id>
class SpatialAdt : public baseAdt {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = Id;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(Id); }
  baseAdt* dupBaseType() override { return newValue<Derived>(); }
  bool isHashable() const override { return true; }
  bool isSpatial() const override { return true; }

  // The value's own buffer holds the stored form, estDbSize bytes.
  int memToDb() override {
    int size = 0;
    if (int rc = estDbSize(size)) return ADT_TRACE(rc);
    allocate(static_cast<uint32_t>(size));
    int len = 0;
    return memToDb(_data, len);
  }
  int memToDb(char* buf, int& len) override = 0;
  int dbToMem(const char* bytes, int& len, bool) override {
    return static_cast<Derived*>(this)->readStored(bytes, len, false);
  }
  // A form from a little-endian sender has every 32-bit field reversed.
  int deLinearize(uint16_t littleEndianSender, const char* bytes, int& len, bool share) override {
    if (littleEndianSender == 0) {
      if (int rc = dbToMem(bytes, len, share)) return ADT_TRACE(rc);
      return 0;
    }
    return static_cast<Derived*>(this)->readStored(bytes, len, true);
  }
};

// Derived keeps its fields with void storeFields(int32_t (&)[N]) const and
// void loadFields(const int32_t (&)[N]).
template <class Derived, AdtInfo::_AttrType Id, int N>
class FixedSpatialAdt : public SpatialAdt<Derived, Id> {
 public:
  static constexpr int32_t kStoredSize = 4 * N;

  int estSize(const char*, int, int& size) override {
    size = kStoredSize;
    return 0;
  }
  int estDbSize(int& size) override {
    size = kStoredSize;
    return 0;
  }
  // buf must hold kStoredSize bytes.
  int memToDb(char* buf, int& len) override {
    int32_t f[N];
    static_cast<const Derived*>(this)->storeFields(f);
    for (int i = 0; i < N; ++i) storeI32(buf + 4 * i, f[i]);
    len = kStoredSize;
    return 0;
  }
  using SpatialAdt<Derived, Id>::memToDb;
  // Exactly kStoredSize bytes, else adtCORRUPT_ADT_DATA and the value
  // unchanged.
  int readStored(const char* bytes, int& len, bool littleSender) {
    if (bytes == nullptr || len != kStoredSize) return ADT_SAVE_ERROR(adtCORRUPT_ADT_DATA);
    int32_t f[N];
    for (int i = 0; i < N; ++i) f[i] = loadI32(bytes + 4 * i, littleSender);
    static_cast<Derived*>(this)->loadFields(f);
    return 0;
  }
};

}  // namespace spatial
