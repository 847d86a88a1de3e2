// The fixture of the text-form tests: a temporary data root that the data
// sources and sinks open names beneath, removed afterwards, and the calling
// thread's own error manager (through AdtTest).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "adt_test_fixture.h"
#include "ascii_reader.h"
#include "data_source.h"

class TextTest : public AdtTest {
 protected:
  void SetUp() override {
    AdtTest::SetUp();
    char tmpl[] = "/tmp/tarv_text_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base = tmpl;
    root = base + "/root";
    std::filesystem::create_directory(root);
    ASSERT_EQ(DataFiles::setRoot(root.c_str()), 0);
  }
  void TearDown() override {
    DataFiles::setRoot(nullptr);
    DataFiles::setLoadDirLookup(nullptr);
    DataFiles::setYield(nullptr);
    std::filesystem::remove_all(base);
    AdtTest::TearDown();
  }

  // Writes bytes to a file under the root (name relative to it).
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream f(root + "/" + name, std::ios::binary);
    f << bytes;
  }
  std::string get(const std::string& path) const {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string base;  // holds the root and files outside it
  std::string root;
};

// What is left of a reader's input, taken to its end.
inline std::string rest(AsciiReader& r) {
  std::string s;
  for (int c; (c = r.get_char()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}
