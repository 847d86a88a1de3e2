// A file for the disk benchmarks: filled with one byte value under a fresh
// temporary folder and read once, so that the operating system caches it and
// a benchmark measures the read path rather than the disk. Removed with its
// folder on destruction.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class cached_file_t {
 public:
  // chunks blocks of chunk_size bytes, each byte fill.
  cached_file_t(size_t chunk_size, size_t chunks, char fill) {
    char dir[] = "/tmp/bench_diskXXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    _dir = dir;
    _path = _dir + "/data";
    int fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd == -1) abort();
    std::vector<char> bytes(chunk_size, fill);
    for (size_t i = 0; i < chunks; ++i) {
      if (::write(fd, bytes.data(), chunk_size) != static_cast<ssize_t>(chunk_size)) abort();
    }
    for (size_t i = 0; i < chunks; ++i) {
      if (::pread(fd, bytes.data(), chunk_size, static_cast<off_t>(i * chunk_size)) !=
          static_cast<ssize_t>(chunk_size)) {
        abort();
      }
    }
    ::close(fd);
  }
  ~cached_file_t() {
    ::unlink(_path.c_str());
    ::rmdir(_dir.c_str());
  }
  cached_file_t(const cached_file_t&) = delete;
  cached_file_t& operator=(const cached_file_t&) = delete;
  const char* path() const { return _path.c_str(); }

 private:
  std::string _dir;
  std::string _path;
};
