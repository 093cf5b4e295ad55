/*
 * Writes numbers and random names with one shared set of 36 digits.
 */
#include "lib/base36.h"

#include <random>
#include <string_view>

namespace rk {

namespace {
constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
}  // namespace

std::string base36(std::uint64_t value) {
  std::string out;
  do {
    // Digits come out lowest first, so each goes in front: 71 gives z, then 1, hence "1z".
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value);
  return out;
}

std::string randomBase36(std::size_t length) {
  // One engine per thread, seeded on first use, so callers need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kDigits.size() - 1);
  std::string out(length, '0');
  for (char& c : out) c = kDigits[pick(engine)];
  return out;
}

}  // namespace rk
