// The argument readers every engine command table shares: what each answers, and the error text
// a missing or mistyped argument becomes.
#include "ipc/call_args.h"

#include <gtest/gtest.h>

namespace rk::ipc {
namespace {

// An empty result means nothing was thrown, which can't equal any text expected below. Only
// ArgumentError is caught; another exception type escapes and fails the test.
std::string errorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "";
}

TEST(CallArgs, ReadsValuesAndNamesTheBadOnes) {
  Call call;
  call.name = "project_rename";
  call.args = Json{{"id", "p1"}, {"n", 2.5}, {"on", true}, {"gone", nullptr}};
  EXPECT_EQ(textArg(call, "id"), "p1");
  // A null value counts as absent for the optional reader and for the flag, which answers false.
  // textArg refuses it as mistyped instead, so "missing required key" is left for a key that is
  // not there at all.
  EXPECT_EQ(optionalText(call, "gone"), std::nullopt);
  EXPECT_EQ(optionalNumber(call, "n"), 2.5);
  EXPECT_EQ(optionalNumber(call, "absent"), std::nullopt);
  EXPECT_TRUE(flagArg(call, "on"));
  EXPECT_FALSE(flagArg(call, "gone"));

  auto expected = [](const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `project_rename`: " + reason;
  };
  // The lambdas hold call by reference and run only in the loop at the end, so call must outlive
  // this table.
  const struct {
    std::function<void()> read;
    std::string key, reason;
  } cases[] = {
      {[&] { textArg(call, "name"); }, "name", "missing required key"},
      {[&] { textArg(call, "gone"); }, "gone", "expected a string"},
      {[&] { textArg(call, "n"); }, "n", "expected a string"},
      {[&] { optionalText(call, "on"); }, "on", "expected a string"},
      {[&] { optionalNumber(call, "id"); }, "id", "expected a number"},
      {[&] { flagArg(call, "n"); }, "n", "expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.read), expected(c.key, c.reason)) << c.key;
}

}  // namespace
}  // namespace rk::ipc
