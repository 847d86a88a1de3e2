// Fail points: named checks in the server's code that fail on purpose once
// armed, so that tests and operators can drive an error path. Each is a
// record of the code that owns it, constant-initialised, and put at the head
// of one list by an explicit registration at the program's entry (never by a
// static initialiser). The command that arms a fail point by name and the
// system view that lists them read the list through GetFirst.
#pragma once

#include <atomic>
#include <cstdint>

class FailPoint {
 public:
  constexpr FailPoint(const char* name, const char* file, const char* errorName, int32_t error,
                      int32_t line)
      : _name(name), _file(file), _errorName(errorName), _error(error), _line(line) {}
  FailPoint(const FailPoint&) = delete;
  FailPoint& operator=(const FailPoint&) = delete;

  // Puts the record at the head of the list; a record already listed stays
  // where it is. Called while the program starts, before other threads run.
  void Register();
  static FailPoint* GetFirst() { return first.load(std::memory_order_acquire); }
  FailPoint* GetNext() const { return _next; }
  // The record of that name, or null.
  static FailPoint* Find(const char* name);

  // Arms the fail point: with countdown k > 0 the k-th check from now fails.
  void Set(int32_t countdown) { _countdown.store(countdown, std::memory_order_relaxed); }

  // The owner's check: the test count rises; a countdown of exactly 1 makes
  // this check fail (the fail count rises); a non-zero countdown then drops
  // by one. The counters are plain loads and stores, without a lock: they
  // are statistics, and a check costs no locked instruction.
  bool Check() {
    bump(_testCount);
    const int32_t c = _countdown.load(std::memory_order_relaxed);
    if (c == 0) return false;
    _countdown.store(static_cast<int32_t>(static_cast<uint32_t>(c) - 1u),
                     std::memory_order_relaxed);
    if (c != 1) return false;
    bump(_failCount);
    return true;
  }

  const char* name() const { return _name; }
  const char* file() const { return _file; }
  const char* errorName() const { return _errorName; }
  int32_t error() const { return _error; }
  int32_t line() const { return _line; }
  int32_t countdown() const { return _countdown.load(std::memory_order_relaxed); }
  int32_t testCount() const { return _testCount.load(std::memory_order_relaxed); }
  int32_t failCount() const { return _failCount.load(std::memory_order_relaxed); }

 private:
  static void bump(std::atomic<int32_t>& n) {
    n.store(static_cast<int32_t>(static_cast<uint32_t>(n.load(std::memory_order_relaxed)) + 1u),
            std::memory_order_relaxed);
  }

  static std::atomic<FailPoint*> first;

  const char* _name;
  const char* _file;
  const char* _errorName;
  int32_t _error;
  int32_t _line;
  std::atomic<int32_t> _countdown{0};
  std::atomic<int32_t> _testCount{0};
  std::atomic<int32_t> _failCount{0};
  FailPoint* _next = nullptr;
  bool _registered = false;
};
