// The fixture of the expression-tree tests: a registry with the scalar types
// and the stand-in STRING, the calling thread's own error manager, a fake
// catalog with the relations below, and helpers that read, write and build
// trees.
#pragma once

#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

#include "adt_test_fixture.h"
#include "aptree.h"
#include "fake_catalog.h"
#include "integer_adt.h"
#include "stand_in_string.h"
#include "standard_types.h"

// The stack of a server thread, on which trees are read and written (the
// thread package's kStatementStackBytes, which the server gives them).
#ifdef TARV_ASAN
inline constexpr size_t kThreadStack = 10u << 20;
#else
inline constexpr size_t kThreadStack = 3u << 20;
#endif

// The static thread-local storage of the program and its libraries. The C
// library carves it, with the thread's descriptor, out of a new thread's
// stack; a server thread's stack holds neither.
inline size_t static_tls_bytes() {
  size_t total = 0;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* p) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_TLS) *static_cast<size_t*>(p) += ph.p_memsz + ph.p_align;
        }
        return 0;
      },
      &total);
  return total;
}

// Runs f on a thread of its own whose stack has `bytes` free for f, as a
// server thread's has: the room the C library takes for thread-local
// storage and the thread's descriptor is added.
inline void on_stack_of(size_t bytes, const std::function<void()>& f) {
  constexpr size_t kDescriptor = 4096;
  const size_t page = 4096;
  const size_t size = (bytes + static_tls_bytes() + kDescriptor + page - 1) / page * page;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class ExprTest : public AdtTest {
 protected:
  void SetUp() override {
    useStandardTypes();
    addTypeLibrary(installStandInString);
    AdtTest::SetUp();
    addTestRelations(cat);
  }

 public:
  struct read_result {
    int rc;
    Aptree_t tree;
    std::string rest;  // what the stream still held
  };
  // Reads one tree from text over the first and second relations given.
  static read_result read(const std::string& text, const char* first = "STORES",
                          const char* second = "EMP") {
    std::istringstream in(text);
    read_result r{0, {}, {}};
    r.rc = r.tree.read(in, first, second, "", "");
    in.clear();
    r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }
  // The text of a tree, or "<rc>" when the writer refuses it.
  static std::string written(const Aptree_t& tree) {
    std::ostringstream out;
    const int rc = tree.write(out);
    if (rc == 0) return out.str();
    // Built piece by piece: "<" + std::to_string(rc) draws a false
    // -Wrestrict from GCC 12 at -O3.
    std::string refused(1, '<');
    refused += std::to_string(rc);
    refused += '>';
    return refused;
  }

  // Trees built in code; each takes over its arguments.
  static Aptree_t node(Afunc_t* f, std::initializer_list<Aptree_t> args = {}) {
    Aptree_t t;
    t.init(f, static_cast<int>(args.size()), args.begin());
    return t;
  }
  static Aptree_t literal(baseAdt* v) { return node(new Aliteral_t(v->myType(), v)); }
  static Aptree_t int_literal(int32_t n) {
    auto* v = new Int4Adt;
    v->setIntVal(n);
    return literal(v);
  }
  static Aptree_t string_literal(const std::string& s) { return literal(new StandInString(s)); }
  static Aptree_t attribute(const char* rel, const char* attr, const char* extent = "STORES") {
    return node(new Arelattr_t(rel, attr, "", extent));
  }
  static Aptree_t compare(Afunc_t::type_t t, Aptree_t a, Aptree_t b) {
    return node(new Aclose_relop_t(t, 0, static_cast<AdtInfo::FuncId>(0), AdtInfo::funcFunction,
                                   AdtInfo::AttrType(AdtInfo::_BoolAdt), ""),
                {a, b});
  }

  // Runs f on a thread with a server thread's stack, reporting to this
  // test's error manager.
  void on_thread_stack(const std::function<void()>& f) {
    on_stack_of(kThreadStack, [&] {
      BaseErrorManager::SetCurrent(&em);
      f();
      BaseErrorManager::SetCurrent(nullptr);
    });
  }

  FakeCatalog cat;
};
