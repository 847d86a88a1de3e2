// Free lists for the small objects predicate trees are built of (nodes,
// expressions, locators): a plan's predicate of thousands of nodes is read
// and released at once, and the general allocator then spends more than the
// reading does. Each OS thread keeps its own list per object size; an object
// released on another thread than the one that made it joins that thread's
// list. Under the sanitizers every object comes from the general allocator,
// so that they still see each use after release.
#pragma once

#include <cstddef>
#include <new>

template <std::size_t Size>
class PredPool {
 public:
  static void* take() {
#ifndef TARV_ASAN
    List& l = list();
    if (l.head != nullptr) {
      Free* f = l.head;
      l.head = f->next;
      --l.count;
      return f;
    }
#endif
    return ::operator new(Size);
  }
  static void give(void* p) {
    if (p == nullptr) return;
#ifndef TARV_ASAN
    List& l = list();
    if (l.count < kKeep) {
      Free* f = static_cast<Free*>(p);
      f->next = l.head;
      l.head = f;
      ++l.count;
      return;
    }
#endif
    ::operator delete(p);
  }

 private:
  static_assert(Size >= sizeof(void*));
  // Objects kept per thread and size; the rest go back at once. A list
  // only holds what was once in use at the same time, at most kKeep * Size
  // bytes (about 9 MB for expressions).
  static constexpr std::size_t kKeep = 1 << 16;
  struct Free {
    Free* next;
  };
  struct List {
    Free* head = nullptr;
    std::size_t count = 0;
    ~List() {
      while (head != nullptr) {
        Free* f = head;
        head = f->next;
        ::operator delete(f);
      }
    }
  };
  static List& list() {
    static thread_local List l;
    return l;
  }
};

// In a class T: its objects come from PredPool<sizeof(T)>.
#define PRED_POOLED(T)                                                       \
  static void* operator new(std::size_t n) {                                 \
    return n == sizeof(T) ? PredPool<sizeof(T)>::take() : ::operator new(n); \
  }                                                                          \
  static void operator delete(void* p, std::size_t n) {                      \
    if (n == sizeof(T))                                                      \
      PredPool<sizeof(T)>::give(p);                                          \
    else                                                                     \
      ::operator delete(p);                                                  \
  }
