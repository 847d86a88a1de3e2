// Device ids: the file id (inode number) and file-system device number of a
// device's file, which tell whether two path names reach the same device.
#pragma once

#include <cstdint>
#include <iosfwd>

struct devid_t {
  uint64_t id;
  uint32_t dev;

  constexpr devid_t() : id(0), dev(0) {}
  // The id of the file at path; devid_t::null when it cannot be opened or
  // examined.
  explicit devid_t(const char* path);

  constexpr bool operator==(const devid_t& o) const { return id == o.id && dev == o.dev; }

  static const devid_t null;
};

inline constexpr devid_t devid_t::null{};

std::ostream& operator<<(std::ostream&, const devid_t&);
