// The fixture of the video, DICOM and small media type tests: the large
// object tests' fixture (registry, data root, in-memory stores) with the
// spatial and multimedia types installed, and a builder of encoded DICOM
// objects.
#pragma once

#include <cstdint>
#include <string>

#include "lob_fixture.h"
#include "multimedia_types.h"
#include "spatial_types.h"

class MediaTest : public LobTest {
 protected:
  void SetUp() override {
    useSpatialTypes();
    useMultimediaTypes();
    LobTest::SetUp();
    stores.setOwnerCachePolicy(200);
    stores.setResultCachePolicy(200, false);
  }
};

// Encodes DICOM data elements into bytes, in explicit or implicit VR and
// either byte order.
class DicomBytes {
 public:
  bool little = true;
  bool explicitVR = true;

  // A DICOM file's start: the zero preamble, magic (normally "DICM") and
  // the meta group (always explicit VR little endian) naming the syntax.
  DicomBytes& fileStart(const std::string& syntax, const char* magic = "DICM") {
    bytes.assign(128, '\0');
    bytes.append(magic, 4);
    const bool l = little, x = explicitVR;
    little = true;
    explicitVR = true;
    element(0x0002, 0x0010, "UI", syntax);
    little = l;
    explicitVR = x;
    return *this;
  }
  DicomBytes& tag(uint16_t g, uint16_t e) {
    u16(g);
    return u16(e);
  }
  DicomBytes& u16(uint16_t v) {
    if (little) {
      bytes.push_back(static_cast<char>(v));
      bytes.push_back(static_cast<char>(v >> 8));
    } else {
      bytes.push_back(static_cast<char>(v >> 8));
      bytes.push_back(static_cast<char>(v));
    }
    return *this;
  }
  DicomBytes& u32(uint32_t v) {
    if (little) {
      u16(static_cast<uint16_t>(v));
      u16(static_cast<uint16_t>(v >> 16));
    } else {
      u16(static_cast<uint16_t>(v >> 16));
      u16(static_cast<uint16_t>(v));
    }
    return *this;
  }
  // One element with its value; length overrides the value's own.
  DicomBytes& element(uint16_t g, uint16_t e, const char* vr, const std::string& value,
                      int64_t length = -1) {
    const uint32_t n =
        length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(value.size());
    tag(g, e);
    if (explicitVR || g == 0x0002) {
      bytes.append(vr, 2);
      if (longForm(vr)) {
        u16(0);
        u32(n);
      } else {
        u16(static_cast<uint16_t>(n));
      }
    } else {
      u32(n);
    }
    bytes += value;
    return *this;
  }
  // An element of undefined length (its items follow).
  DicomBytes& openSequence(uint16_t g, uint16_t e, const char* vr = "SQ") {
    tag(g, e);
    if (explicitVR) {
      bytes.append(vr, 2);
      u16(0);
    }
    return u32(0xFFFFFFFF);
  }
  DicomBytes& openItem(uint32_t length = 0xFFFFFFFF) {
    tag(0xFFFE, 0xE000);
    return u32(length);
  }
  DicomBytes& closeItem(uint32_t length = 0) {
    tag(0xFFFE, 0xE00D);
    return u32(length);
  }
  DicomBytes& closeSequence() {
    tag(0xFFFE, 0xE0DD);
    return u32(0);
  }
  DicomBytes& raw(const std::string& s) {
    bytes += s;
    return *this;
  }

  static bool longForm(const char* vr) {
    const std::string v(vr, 2);
    return v == "OB" || v == "OW" || v == "SQ";
  }

  std::string bytes;
};
