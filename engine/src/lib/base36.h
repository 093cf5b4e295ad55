// Short names of 0-9a-z: temporary siblings, staging files, undo tags. They only have to make
// collisions between concurrent writers unlikely, not be secret.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rk {

// A number written in base 36 ("1a3k"); 0 is "0".
std::string base36(std::uint64_t value);

// `length` characters drawn at random from 0-9a-z.
std::string randomBase36(std::size_t length);

}  // namespace rk
