// The two pieces every delta the engine sends is made of, so that the page applies them alike:
// an object's changed members, and a list written as runs of unchanged old entries between the
// entries that changed.
#pragma once
#include <cstddef>

#include "lib/json.h"

namespace rk {

// {"keys": {name: value}, "drop": [name]}: the members of `after` that are new or changed against
// `before`, and those `before` had that are gone, leaving out `skip`.
Json objectDelta(const Json& before, const Json& after, const char* skip = nullptr);

// A list as items: [a, b] stands for the old list's entries a..b-1, unchanged; any other item is
// an entry as it now is. Entries are given in the new list's order.
class ListItems {
 public:
  void same(std::size_t oldIndex);
  void changed(const Json& entry);
  Json take();

 private:
  void closeRun();

  Json items_ = Json::array();
  // The run being gathered is [runStart_, runEnd_); empty while they are equal.
  std::size_t runStart_ = 0;
  std::size_t runEnd_ = 0;
};

}  // namespace rk
