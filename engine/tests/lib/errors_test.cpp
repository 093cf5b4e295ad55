/*
 * Runs a table of wrapped exceptions through the user-message lookup and the expectedness check.
 * Each row is independent, so rows can be added in any order.
 */
#include "lib/errors.h"

#include <gtest/gtest.h>

namespace rk {
namespace {

TEST(Errors, UserMessagesAndExpectedness) {
  struct Case {
    std::exception_ptr error;
    std::string message;
    bool expected;
  };
  // Two different network texts share one connection message, while an unrecognised runtime_error
  // and a thrown int, which has no what(), both fall back to the generic one.
  const Case cases[] = {
      {std::make_exception_ptr(MutationConflictError("Another edit is in progress.")),
       "Another edit is in progress.", true},
      {std::make_exception_ptr(OpError("Clip not found.")), "Clip not found.", false},
      {std::make_exception_ptr(std::runtime_error("Failed to fetch")),
       "Couldn't reach the server. Check your connection and try again.", false},
      {std::make_exception_ptr(std::runtime_error("NetworkError when attempting")),
       "Couldn't reach the server. Check your connection and try again.", false},
      {std::make_exception_ptr(std::runtime_error("boom")), "Something went wrong. Please try again.",
       false},
      {std::make_exception_ptr(42), "Something went wrong. Please try again.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toUserMessage(c.error), c.message);
    EXPECT_EQ(isExpected(c.error), c.expected) << c.message;
  }
}

}  // namespace
}  // namespace rk
