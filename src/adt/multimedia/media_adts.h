// The small media types: an existing value class under a type number and
// name of its own, so that the catalog, the registry and SQL tell them apart.
// URL is a STRING; AUDIO and GIF are one-dimensional byte arrays; VIDEO1 and
// VIDEO2 are BLOBs. None looks inside its bytes: every form and comparison
// is the base class's.
#pragma once

#include "blob_adt.h"
#include "one_d_array_adt.h"
#include "scalar_shape.h"
#include "string_adt.h"

// Base under the type number Id; Base's default value is the empty one.
template <class Base, AdtInfo::_AttrType Id>
class MediaAdt : public Base {
 public:
  static constexpr AdtInfo::_AttrType kTypeId = Id;

  MediaAdt() = default;
  ~MediaAdt() override = default;

  AdtInfo::AttrType myType() const override { return AdtInfo::AttrType(Id); }
  baseAdt* dupBaseType() override { return newValue<MediaAdt>(); }
};

using UrlAdt = MediaAdt<StringAdt, AdtInfo::_UrlAdt>;
using AudioAdt = MediaAdt<OneDArrayAdt<char>, AdtInfo::_AudioAdt>;
using GifAdt = MediaAdt<OneDArrayAdt<char>, AdtInfo::_GifAdt>;
using Video1Adt = MediaAdt<BlobAdt, AdtInfo::_Video1Adt>;
using Video2Adt = MediaAdt<BlobAdt, AdtInfo::_Video2Adt>;
