// The password hasher: worker threads that run the library's key
// derivation, the bounded queue in front of them, and the eventfd on which
// the asking cooperative thread waits for its job.
#include "access/password_hasher.h"

#include <crypt.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "sfile_handler.h"

std::atomic<uint64_t> PasswordHasher::_derivations{0};

// One derivation handed to a worker. The asking thread owns it and waits
// until done is set; setting done is the worker's last touch of it.
struct PasswordHasher::Job {
  const std::string* phrase;
  const std::string* setting;
  std::string out;
  int err = 0;
  int efd = -1;
  std::atomic<bool> done{false};
};

PasswordHasher& PasswordHasher::instance() {
  // Never destroyed: the workers wait on its queue until the process ends.
  static PasswordHasher* h = new PasswordHasher;
  return *h;
}

PasswordHasher::PasswordHasher() = default;

void PasswordHasher::startWorkers() {
  if (!_workers.empty()) return;
  for (int i = 0; i < kWorkers; ++i) _workers.emplace_back([this] { work(); });
  for (std::thread& t : _workers) t.detach();
}

int PasswordHasher::run(const std::string& phrase, const std::string& setting, std::string& out,
                        crypt_data& data) {
  _derivations.fetch_add(1, std::memory_order_relaxed);
  errno = 0;
  const char* h = crypt_rn(phrase.c_str(), setting.c_str(), &data, sizeof data);
  const int err = h == nullptr ? (errno != 0 ? errno : EINVAL) : 0;
  if (h != nullptr) out = h;
  // The library's scratch held the phrase's key material.
  explicit_bzero(&data, sizeof data);
  return err;
}

void PasswordHasher::work() {
  // crypt_data is 32 KB and more: on the heap, one per worker, reused.
  auto data = std::make_unique<crypt_data>();
  for (;;) {
    Job* j = nullptr;
    {
      std::unique_lock<std::mutex> g(_m);
      _cv.wait(g, [this] { return !_queue.empty(); });
      j = _queue.front();
      _queue.pop_front();
    }
    j->err = run(*j->phrase, *j->setting, j->out, *data);
    // The word first, then done: once done is seen the asker closes the
    // eventfd, and its number may name another descriptor at once.
    const uint64_t one = 1;
    while (::write(j->efd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    j->done.store(true, std::memory_order_release);
  }
}

int PasswordHasher::derive(const std::string& phrase, const std::string& setting,
                           std::string& out) {
  if (sthread_t::io_events() == nullptr || sthread_t::me() == nullptr) {
    auto data = std::make_unique<crypt_data>();
    return run(phrase, setting, out, *data);
  }
  // Admission: at most kQueueBound jobs at once. Cooperative threads switch
  // only when they block, so the count needs no other guard.
  if (_inFlight >= kQueueBound) {
    W_COERCE(_admit.acquire());
    while (_inFlight >= kQueueBound) W_COERCE(_room.wait(_admit));
    _admit.release();
  }
  ++_inFlight;
  Job job;
  job.phrase = &phrase;
  job.setting = &setting;
  job.efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (job.efd < 0) {
    const int err = errno;
    --_inFlight;
    _room.signal();
    return err;
  }
  {
    // A handler that refuses the descriptor (select past its limit) is no
    // reason to fail: the thread then yields until the job is done.
    sfile_safe_hdl_t hdl(job.efd, sfile_common_t::rd);
    const bool watched = !sthread_t::io_start(hdl).is_error();
    {
      std::lock_guard<std::mutex> g(_m);
      startWorkers();
      _queue.push_back(&job);
    }
    _cv.notify_one();
    // The counter is never read, so the descriptor stays readable from the
    // worker's word on: a wait after it returns at once, until done is set
    // just after the word.
    while (!job.done.load(std::memory_order_acquire)) {
      // The job's memory is the worker's until done: never leave early. A
      // handle that cannot wait falls back to polling between yields.
      if (!watched || hdl.wait(WAIT_FOREVER).is_error()) sthread_t::yield(true);
    }
    if (watched) (void)sthread_t::io_finish(hdl).is_error();
  }
  ::close(job.efd);
  out = std::move(job.out);
  --_inFlight;
  _room.signal();
  return job.err;
}
