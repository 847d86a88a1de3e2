// The process's one source of pseudo-random numbers: the C library's 48-bit
// generator (the drand48 family), whose state can be saved to a seed file and
// restored so that a run repeats. Every random_generator shares that state;
// callers use the static instance random_generator::generator.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

class random_generator {
 public:
  // A 48-bit state as three 16-bit words, the most significant first.
  using seed_t = std::array<uint16_t, 3>;

  // The first construction in the process records the state as it stands,
  // so that srand(0) can return to it.
  random_generator();

  seed_t get_seed() const;
  // 0 restores the state recorded at the first construction; any other
  // value reseeds as srand48 does.
  void srand(int seed);

  double drand() const;   // in [0, 1)
  int32_t mrand() const;  // over the whole signed 32-bit range
  int32_t rand() const { return mrand(); }
  int32_t lrand() const;  // in [0, 2^31)
  // Two lrand values: the first in the high 32 bits, the second in the low.
  int64_t qrand() const;
  // low + the integer part of (high - low) * drand(): in [low, high) when
  // high > low.
  int32_t mrand_choice(int32_t low, int32_t high) const;

  // Saves the state as its text form; false (after a message on the error
  // stream) when the file cannot be written.
  bool write(const char* file) const;
  // Sets the state from a seed file. A file that cannot be opened gives a
  // message on the error stream; one that does not start with three numbers
  // of 16 bits leaves the state unchanged. False in both cases.
  bool read(const char* file);

  static random_generator generator;

 private:
  friend std::istream& operator>>(std::istream& i, random_generator& g);
  static void set_seed(const seed_t& seed);

  static bool _constructed;
  static seed_t _original_seed;
};

// Text form: the three words in decimal, most significant first, with ","
// between them and a line end after them.
std::ostream& operator<<(std::ostream& o, const random_generator& g);
// Reads three numbers of 16 bits separated by commas or white space and makes
// them the state. Anything else sets the stream's bad state and leaves the
// generator's state unchanged.
std::istream& operator>>(std::istream& i, random_generator& g);
