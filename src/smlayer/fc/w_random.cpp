// The shared drand48 state: reading it without disturbing it, seeding, drawing,
// and its text form in seed files and streams.
#include "w_random.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>

bool random_generator::_constructed = false;
random_generator::seed_t random_generator::_original_seed = {0, 0, 0};
random_generator random_generator::generator;

namespace {

// seed48 takes and returns the state least significant word first.
random_generator::seed_t from_c_order(const unsigned short* w) {
  return {static_cast<uint16_t>(w[2]), static_cast<uint16_t>(w[1]), static_cast<uint16_t>(w[0])};
}

// Reads three numbers of 16 bits with commas or white space between them.
// Nothing past the third number is consumed.
bool read_seed(std::istream& in, random_generator::seed_t& seed) {
  for (size_t k = 0; k < seed.size(); ++k) {
    int c = in.peek();
    while (c != std::char_traits<char>::eof() && (std::isspace(c) != 0 || (k > 0 && c == ','))) {
      in.get();
      c = in.peek();
    }
    if (c == std::char_traits<char>::eof() || std::isdigit(c) == 0) return false;
    uint32_t v = 0;
    while (c != std::char_traits<char>::eof() && std::isdigit(c) != 0) {
      v = v * 10 + static_cast<uint32_t>(c - '0');
      if (v > 0xFFFF) return false;
      in.get();
      c = in.peek();
    }
    seed[k] = static_cast<uint16_t>(v);
  }
  return true;
}

}  // namespace

random_generator::random_generator() {
  if (!_constructed) {
    _constructed = true;
    _original_seed = get_seed();
  }
}

random_generator::seed_t random_generator::get_seed() const {
  // seed48 hands back the previous state only by replacing it: install a
  // zero state, copy what it returned, and put that back at once.
  unsigned short zero[3] = {0, 0, 0};
  const seed_t current = from_c_order(seed48(zero));
  set_seed(current);
  return current;
}

void random_generator::set_seed(const seed_t& seed) {
  unsigned short w[3] = {seed[2], seed[1], seed[0]};
  seed48(w);
}

void random_generator::srand(int seed) {
  if (seed == 0) {
    set_seed(_original_seed);
  } else {
    srand48(seed);
  }
}

double random_generator::drand() const { return drand48(); }

int32_t random_generator::mrand() const { return static_cast<int32_t>(mrand48()); }

int32_t random_generator::lrand() const { return static_cast<int32_t>(lrand48()); }

int64_t random_generator::qrand() const {
  const uint64_t high = static_cast<uint64_t>(lrand48());
  const uint64_t low = static_cast<uint64_t>(lrand48());
  return static_cast<int64_t>(high << 32 | low);
}

int32_t random_generator::mrand_choice(int32_t low, int32_t high) const {
  // The span in 64 bits: high - low overflows 32 bits for wide ranges.
  const int64_t span = static_cast<int64_t>(high) - low;
  return static_cast<int32_t>(low + static_cast<int64_t>(static_cast<double>(span) * drand48()));
}

bool random_generator::write(const char* file) const {
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  if (!out) {
    std::cerr << "Cannot write to file " << file << std::endl;
    return false;
  }
  out << *this;
  out.close();
  return !out.fail();
}

bool random_generator::read(const char* file) {
  std::ifstream in(file);
  if (!in) {
    std::cerr << "Cannot read random seed file " << file << std::endl;
    return false;
  }
  in >> *this;
  return !in.bad();
}

std::ostream& operator<<(std::ostream& o, const random_generator& g) {
  const random_generator::seed_t s = g.get_seed();
  return o << s[0] << ',' << s[1] << ',' << s[2] << std::endl;
}

std::istream& operator>>(std::istream& i, random_generator&) {
  random_generator::seed_t seed;
  if (read_seed(i, seed)) {
    random_generator::set_seed(seed);
  } else {
    i.setstate(std::ios::badbit);
  }
  return i;
}
