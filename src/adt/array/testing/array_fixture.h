// The fixture of the array value tests: a registry with the scalar and array
// types installed, a temporary data root for data files, an in-memory record
// access object with two stores, and helpers that build array records and
// read and write array text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "array_types.h"
#include "ascii_reader.h"
#include "ascii_writer.h"
#include "large_stores.h"
#include "mem_access.h"
#include "n_array_adt.h"
#include "standard_types.h"
#include "text_fixture.h"
#include "w_endian.h"

using Bytes = std::vector<unsigned char>;

class ArrayTest : public TextTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    useArrayTypes();
    TextTest::SetUp();
    stores.setAccessPtr(&access);
    stores.set(MemAccess::file(10), 0);
    stores.set(MemAccess::file(11), 1);
  }

 public:
  // The header of an array record: rank, sizes, flags.
  static Bytes header(const std::vector<uint32_t>& dims, uint8_t flags) {
    Bytes b(4 + 4 * dims.size() + 1);
    w_be::store32(b.data(), static_cast<uint32_t>(dims.size()));
    for (size_t i = 0; i < dims.size(); ++i) w_be::store32(b.data() + 4 + 4 * i, dims[i]);
    b.back() = flags;
    return b;
  }
  static void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
  static Bytes be32(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(w >> s));
    return b;
  }

  // The record of a chunked array of these sizes: a new manager with its
  // directory record in the fixture's stores.
  template <typename T>
  Bytes chunkedRecord(std::vector<uint32_t> dims, uint8_t flags = 0) {
    ChunkMgr<T> m(&access);
    EXPECT_EQ(m.initChunking(static_cast<uint32_t>(dims.size()), dims.data(), flags & 2), 0);
    EXPECT_EQ(m.initFile(stores), 0);
    Bytes body(m._dbSize());
    char* p = reinterpret_cast<char*>(body.data());
    EXPECT_EQ(m.memToDb(p), 0);
    Bytes b = header(dims, flags);
    append(b, body);
    return b;
  }

  // v's record as memToDb() leaves it in its buffer.
  static Bytes stored(baseAdt& v, int* rc = nullptr) {
    const int r = v.memToDb();
    if (rc != nullptr) *rc = r;
    if (r != 0) return {};
    return Bytes(v.data(), v.data() + v.size());
  }
  static int load(baseAdt& v, const Bytes& b, int& len) {
    return v.dbToMem(reinterpret_cast<const char*>(b.data()), len, false);
  }
  static int load(baseAdt& v, const Bytes& b) {
    int len = static_cast<int>(b.size());
    return load(v, b, len);
  }
  // v's estSize of the form b, given from a buffer of exactly its bytes, so
  // that a read past them is seen by the sanitizers.
  static int measure(baseAdt& v, const Bytes& b, int& size) {
    std::unique_ptr<char[]> exact(new char[b.size()]);
    if (!b.empty()) std::memcpy(exact.get(), b.data(), b.size());
    return v.estSize(exact.get(), static_cast<int>(b.size()), size);
  }

  // Reads text into v under the scheme; rc is the reader's result.
  static int readText(baseAdt& v, const std::string& text,
                      const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string,
                      std::string* pending = nullptr) {
    std::istringstream in(text);
    AsciiReader r(in);
    r.set_delimiter_scheme(scheme);
    const int rc = v.adtAsciiToMem(r);
    if (pending != nullptr) *pending = r.error().Code() != 0 ? std::string(r.error().Text()) : "";
    r.clear_error();
    return rc;
  }
  static std::string writeText(
      baseAdt& v, const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string,
      const char* dataFile = nullptr, int* rc = nullptr) {
    std::ostringstream out;
    {
      AsciiWriter w;
      w.attach(out, scheme);
      const int r = v.adtMemToAscii(w, dataFile);
      if (rc != nullptr) *rc = r;
      w.clear_error();
    }
    return out.str();
  }

  MemAccess access;
  LargeStoresAdt stores;
};
