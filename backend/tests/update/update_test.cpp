// The update check against a loopback feed: what the page receives for each kind of answer.
#include <gtest/gtest.h>

#include "support.h"
#include "update/date_text.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace rk::update {
namespace {

using test::Answer;
using test::LoopbackServer;

TEST(ReleaseDate, IsWrittenInTheDateTextForm) {
  // The hour loses its leading zero, the fraction drops trailing zeros but keeps at least one
  // digit, and the offset gains seconds. The local time is kept, not moved to UTC: 09:05 at +02:00
  // stays 9:05. Lower-case t and z are accepted too.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-06-01T12:00:00Z", "2025-06-01 12:00:00.0 +00:00:00"},
      {"2025-06-01T09:05:07.250+02:00", "2025-06-01 9:05:07.25 +02:00:00"},
      {"2024-12-31T23:59:59.123456-05:30", "2024-12-31 23:59:59.123456 -05:30:00"},
      {"0999-01-01t00:00:00.000000001z", "0999-01-01 0:00:00.000000001 +00:00:00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(releaseDateText(in), out) << in;
  // In turn: no time, a day that February lacks, hour 24, no offset, and text after a complete
  // date.
  for (const char* bad : {"2025-06-01", "2025-02-30T00:00:00Z", "2025-06-01T24:00:00Z",
                          "2025-06-01T12:00:00", "2025-06-01T12:00:00Zjunk"}) {
    EXPECT_THROW(releaseDateText(bad), DateError) << bad;
  }
}

TEST(SemVerOrder, FollowsTheStandardsPrecedence) {
  // Each is lower than the next.
  const char* ordered[] = {"0.12.0",        "0.12.1-alpha",   "0.12.1-alpha.1", "0.12.1-alpha.beta",
                           "0.12.1-beta.2", "0.12.1-beta.11", "0.12.1-rc.1",    "0.12.1",
                           "0.13.0",        "1.0.0"};
  // Ten versions give nine neighbouring pairs. The pair beta.2 and beta.11 fails if numeric parts
  // are compared as text, and rc.1 before 0.12.1 checks that a pre-release comes before its
  // release.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compareSemVer(*parseSemVer(ordered[i]), *parseSemVer(ordered[i + 1])), 0)
        << ordered[i] << " < " << ordered[i + 1];
  }
  // Build metadata takes no part in precedence, so versions that differ only there are equal.
  EXPECT_EQ(compareSemVer(*parseSemVer("1.0.0+a"), *parseSemVer("1.0.0+b")), 0);
  // Includes leading zeros, both in the core and in a numeric pre-release part, and an empty
  // pre-release after the dash.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-01", "1.0.0-", "a.b.c", ""}) {
    EXPECT_FALSE(parseSemVer(bad)) << bad;
  }
}

// gtest builds a new fixture for each test, so each starts with its own server and no answers set.
class UpdateCheck : public ::testing::Test {
 protected:
  // The loopback feed speaks plain http, which fromJson refuses unless the insecure-transport
  // member is set.
  UpdaterSettings settings() const {
    return UpdaterSettings::fromJson(Json{{"endpoints", {feed.url("/updates/latest.json")}},
                                          {"pubkey", "unused"},
                                          {"dangerousInsecureTransportProtocol", true}});
  }
  void serve(Json manifest) { feed.set("/updates/latest.json", {200, manifest.dump()}); }
  // The running version is fixed at 0.12.1 here and in failure(); the versions offered in the
  // tests are chosen around it.
  Json check() { return updateInfoJson(checkForUpdate(settings(), "0.12.1")); }
  // Returns the error's text, or "no failure", which matches none of the expected texts. An
  // exception of another type passes through and fails the test.
  std::string failure() {
    try {
      checkForUpdate(settings(), "0.12.1");
    } catch (const UpdateError& e) {
      return e.what();
    }
    return "no failure";
  }
  static Json offer(const std::string& version) {
    return Json{
        {"version", version}, {"url", "https://example.test/pkg.tar.gz"}, {"signature", "s"}};
  }
  LoopbackServer feed;
};

TEST_F(UpdateCheck, NoUpdateIsNull) {
  feed.set("/updates/latest.json", {204, ""});
  EXPECT_TRUE(check().is_null());
  // The running version itself, an older one, and a pre-release of the running version, which
  // ranks below it.
  for (const char* version : {"0.12.1", "0.12.0", "0.12.1-rc.1"}) {
    serve(offer(version));
    EXPECT_TRUE(check().is_null()) << version;
  }
  EXPECT_EQ(feed.accept("/updates/latest.json"), "application/json");
}

TEST_F(UpdateCheck, AnOfferIsUpdateInfoWithTheDateText) {
  // The leading "v" must be gone from the reported version.
  Json manifest = offer("v0.13.0");
  manifest["notes"] = "Faster export";
  manifest["pub_date"] = "2025-06-01T09:05:07.250+02:00";
  serve(manifest);
  // The members keep their declared order.
  EXPECT_EQ(check().dump(),
            R"({"version":"0.13.0","current_version":"0.12.1","notes":"Faster export",)"
            R"("date":"2025-06-01 9:05:07.25 +02:00:00"})");

  // This manifest gives its version under "name", has null notes and no date; both texts must come
  // out empty. The package stands under the second target name only, so the lookup has to fall
  // back from the first.
  Json bare{{"name", "0.13.0-beta.1+build.7"}, {"notes", nullptr}, {"platforms", Json::object()}};
  bare["platforms"][targetNames()[1]] = {{"url", "https://example.test/a"}, {"signature", "s"}};
  serve(bare);
  EXPECT_EQ(
      check().dump(),
      R"({"version":"0.13.0-beta.1+build.7","current_version":"0.12.1","notes":"","date":""})");
}

TEST_F(UpdateCheck, PicksThisSystemsPackage) {
  Json manifest = offer("0.13.0");  // top-level url ignored while platforms is present
  // The second target name is listed first on purpose: the choice must follow the order of
  // targetNames(), not that of the manifest.
  manifest["platforms"] = {
      {targetNames()[1], {{"url", "https://example.test/plain"}, {"signature", "p"}}},
      {targetNames()[0], {{"url", "https://example.test/tgz"}, {"signature", "t"}}}};
  Json parsed = manifest;
  auto record = readManifest(parsed, targetNames(), *parseSemVer("0.12.1"), false);
  EXPECT_EQ(record.url, "https://example.test/tgz");
  EXPECT_EQ(record.signature, "t");

  // Another system's package only: a failure, even for an older version.
  Json other{
      {"version", "0.1.0"},
      {"platforms", {{"windows-x86_64", {{"url", "https://example.test/w"}, {"signature", "w"}}}}}};
  // 0.1.0 is older than the running 0.12.1 and would otherwise give null, so this holds only while
  // the package is looked up before the versions are compared.
  serve(other);
  EXPECT_EQ(failure(), "None of the fallback platforms `[\"" + targetNames()[0] + "\", \"" +
                           targetNames()[1] + "\"]` were found in the response `platforms` object");
}

TEST_F(UpdateCheck, FailuresCarryTheirTexts) {
  EXPECT_EQ(failure(), "Could not fetch a valid release JSON from the remote");  // 404
  feed.set("/updates/latest.json", {200, "<html>"});
  // rfind with position 0 tests for a prefix; what follows these words is left open.
  EXPECT_EQ(failure().rfind("error decoding response body", 0), 0u);

  // Each manifest offers a newer version with one fault: no url, no signature, a date without a
  // time, or a url that is not a web address. The last two texts are prefixes that end where the
  // detail begins.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"version", "0.13.0"}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {Json{{"version", "0.13.0"}, {"url", "https://example.test/a"}},
       "the `signature` field was not set on the updater response"},
      {[] {
         Json m = offer("0.13.0");
         m["pub_date"] = "2025-06-01";
         return m;
       }(),
       "invalid value for `pub_date`: "},
      {[] {
         Json m = offer("0.13.0");
         m["url"] = "file:///etc/passwd";
         return m;
       }(),
       "invalid value for `url`: "},
  };
  for (const auto& [manifest, text] : cases) {
    serve(manifest);
    // The streamed failure() is evaluated only when the expectation fails, and then asks the feed
    // again.
    EXPECT_EQ(failure().rfind(text, 0), 0u) << failure();
  }
}

TEST(UpdaterSettingsTest, RefusesAFeedThatIsNotHttps) {
  // The refusal comes while the settings are read, before any request is made.
  EXPECT_THROW(UpdaterSettings::fromJson(Json{{"endpoints", {"http://127.0.0.1:1/x"}}}),
               UpdateError);
  EXPECT_EQ(UpdaterSettings::fromJson(Json{{"endpoints", {"https://u.test/updates/latest.json"}}})
                .endpoints.size(),
            1u);
  // Settings that did not go through fromJson must be refused by the check itself.
  EXPECT_THROW(checkForUpdate(UpdaterSettings{}, "0.12.1"), UpdateError);
}

}  // namespace
}  // namespace rk::update
