#include "api/config.h"

#include <gtest/gtest.h>

#include "api/errors.h"

namespace rk::api {
namespace {

TEST(ApiBase, ValidationSentences) {
  struct Case {
    const char* url;
    const char* problem;  // nullptr: usable
  } cases[] = {
      {"", "Enter a server address."},
      {"   ", "Enter a server address."},
      {"cloudservice", "That isn't a valid address \u2014 include http:// or https://"},
      {"ftp://files.example.com", "The address must start with http:// or https://"},
      {"https://api.example.com/", nullptr},
      {"http://127.0.0.1:8000", nullptr},
      {"http://localhost:9000", nullptr},
      {"http://[::1]:9000", nullptr},
      // The bearer token would cross the network in the clear.
      {"http://api.example.com", "Use https:// for a server that isn't on this computer."},
      {"http://127.0.0.1.example.com", "Use https:// for a server that isn't on this computer."},
      {"http://10.0.0.5:8000", "Use https:// for a server that isn't on this computer."},
      // Read as the web tools read addresses: other spellings of loopback are loopback ...
      {"http://localhost.:9000", nullptr},
      {"http://[::ffff:127.0.0.1]:9000", nullptr},
      {"http://127.1:9000", nullptr},
      // ... and forms two readers could take for different hosts are no address at all.
      {"http://127.0.0.1:8000\\@api.example.com",
       "That isn't a valid address \u2014 include http:// or https://"},
      {"http://127.0.0.1@api.example.com",
       "That isn't a valid address \u2014 include http:// or https://"},
  };
  for (const auto& c : cases) {
    auto problem = validateApiBase(c.url);
    if (c.problem) {
      ASSERT_TRUE(problem.has_value()) << c.url;
      EXPECT_EQ(*problem, c.problem) << c.url;
      EXPECT_THROW(requireUsableBase(c.url), ServiceAddressError) << c.url;
    } else {
      EXPECT_FALSE(problem.has_value()) << c.url << ": " << problem.value_or("");
      EXPECT_NO_THROW(requireUsableBase(c.url)) << c.url;
    }
  }
}

TEST(ApiBase, NormalisingTrimsAndDropsTrailingSlashes) {
  EXPECT_EQ(normalizeApiBase("  https://api.example.com///  "), "https://api.example.com");
  EXPECT_EQ(normalizeApiBase("http://127.0.0.1:8000"), "http://127.0.0.1:8000");
}

}  // namespace
}  // namespace rk::api
