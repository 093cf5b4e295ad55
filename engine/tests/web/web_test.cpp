// The web family against pages the test serves on 127.0.0.1, through the real browser helper
// (node, our script, the system's Chromium), and the address policy of the page tools.
#include <gtest/gtest.h>

#include "page_server.h"
#include "tool_fixture.h"
#include "tools/web/browser.h"
#include "tools/web/url_policy.h"

namespace rk::tools {
namespace {

using rk::testing::PageServer;

TEST(WebAddressPolicy, OnlyPublicHttpAddressesOpen) {
  web::admitLoopbackForTests(false);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://93.184.216.34/page", true},
      {"https://[2606:4700::1111]/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://93.184.216.34/", false},
      {"http://127.0.0.1:8080/", false},
      {"http://localhost/", false},
      {"http://[::1]/", false},
      {"http://10.1.2.3/", false},
      {"http://192.168.0.1/admin", false},
      {"http://169.254.169.254/latest/meta-data", false},
      {"http://user@172.16.0.5/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://0.0.0.0/", false},
  };
  for (const auto& [url, open] : cases) {
    EXPECT_EQ(!web::refuseFetchUrl(url).has_value(), open) << url;
  }
  EXPECT_EQ(*web::refuseFetchUrl("http://10.1.2.3/"),
            "refusing to open 10.1.2.3: it is a loopback or private network address.");
  web::admitLoopbackForTests(true);
  EXPECT_FALSE(web::refuseFetchUrl("http://127.0.0.1:8080/").has_value());
  EXPECT_TRUE(web::refuseFetchUrl("http://192.168.0.1/").has_value());
  web::admitLoopbackForTests(false);
}

TEST(WebRenderProfiles, PresetsFreeFormAndFallback) {
  struct Case {
    Json viewport;
    int w, h, scale;
    bool mobile;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"mobile", 390, 844, 3, true, "1170x2532"},
      {" Large_Monitor ", 1920, 1080, 3, false, "5760x3240"},
      {"1000x3000", 1000, 3000, 1, false, "1000x3000"},
      {"huge", 1280, 800, 3, false, "3840x2400"},
      {42, 1280, 800, 3, false, "3840x2400"},
  };
  for (const auto& c : cases) {
    const auto p = web::renderProfile(c.viewport);
    EXPECT_EQ(p.pageWidth, c.w) << c.viewport;
    EXPECT_EQ(p.pageHeight, c.h) << c.viewport;
    EXPECT_EQ(p.scale, c.scale) << c.viewport;
    EXPECT_EQ(p.mobile, c.mobile) << c.viewport;
    EXPECT_EQ(p.key, c.key) << c.viewport;
  }
}

TEST(WebSearchSite, HostOnlyAndNoSecondFilter) {
  EXPECT_EQ(web::siteHost("https://Docs.Example.org/a/b?c=1"), "docs.example.org");
  EXPECT_EQ(web::siteHost("site:example.com"), "example.com");
  EXPECT_FALSE(web::siteHost("not a host"));
  EXPECT_FALSE(web::siteHost("localhost"));
  EXPECT_EQ(web::withSite("tides", std::string("noaa.gov")), "site:noaa.gov tides");
  EXPECT_EQ(web::withSite("tides SITE:a.org", std::string("noaa.gov")), "tides SITE:a.org");
  EXPECT_EQ(web::withSite("tides", std::nullopt), "tides");
}

class WebToolsTest : public rk::testing::ToolFixture {
 protected:
  void SetUp() override {
    ToolFixture::SetUp();
    server.page("/tides.html",
                "<html><head><title>Tide tables</title></head><body>"
                "<h1>High water 06:12</h1><div style='height:2000px'></div>"
                "</body></html>");
    server.page("/search.html", ("<html><body><div class='result'><a class='result__a' "
                                 "href='https://noaa.gov/tides'>Tides</a><span "
                                 "class='result__snippet'>Daily tides</span></div>"
                                 "<div class='result'><a class='result__a' "
                                 "href='https://noaa.gov/moon'>Moon</a></div></body></html>"));
  }
  void TearDown() override {
    web::admitLoopbackForTests(false);
    ToolFixture::TearDown();
  }
  PageServer server;
};

TEST_F(WebToolsTest, PageTextAndCaptureOfALoopbackPage) {
  web::admitLoopbackForTests(true);
  const std::string url = server.url("/tides.html");
  Json r = tool("get_page", {{"url", url}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["title"], "Tide tables");
  EXPECT_EQ(r["final_url"], url);
  EXPECT_EQ(r["cached"], false);
  const std::string html = rk::testing::readFile(projectDir + "/" + textOf(r, "html_artifact_id"));
  EXPECT_NE(html.find("High water 06:12"), std::string::npos);
  EXPECT_EQ(r["html_chars"], html.size());

  r = tool("get_page", {{"url", url}});
  EXPECT_EQ(r["cached"], true);
  EXPECT_FALSE(r.contains("final_url"));

  r = tool("get_page_image", {{"url", url}, {"viewport", "400x300"}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["viewport"], "400x300");
  const std::string ref = textOf(r, "media_ref");
  ASSERT_EQ(ref.rfind("media_", 0), 0u) << r.dump();
  const Json libRow = row(ref);
  EXPECT_EQ(libRow["kind"], "image");
  EXPECT_EQ(libRow["source"]["tool"], "get_page_image");
  ASSERT_EQ(r["_attachments"].size(), 1u);
  const std::string jpg = textOf(r["_attachments"][0], "path");
  EXPECT_EQ(rk::testing::readFile(jpg).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(r["_attachments"][0]["caption"], "get_page_image " + url);
  // The same page again reuses the capture and the library entry.
  const Json again = tool("get_page_image", {{"url", url}, {"viewport", "400x300"}});
  EXPECT_EQ(again["cached"], true);
  EXPECT_EQ(again["media_ref"], ref);
}

TEST_F(WebToolsTest, SearchThroughTheHelperWithASiteFilter) {
  ::setenv("REELKITE_SEARCH_URL", server.url("/search.html#{q}").c_str(), 1);
  const Json r =
      tool("web_search", {{"query", "tides"}, {"n", 1}, {"site", "https://noaa.gov/x?y"}});
  ::unsetenv("REELKITE_SEARCH_URL");
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["query"], "site:noaa.gov tides");
  EXPECT_EQ(r["engine"], "127.0.0.1");
  ASSERT_EQ(r["result_count"], 1);
  EXPECT_EQ(r["results"][0]["url"], "https://noaa.gov/tides");
}

TEST_F(WebToolsTest, LoopbackAndOtherSchemesAreRefusedWithoutRunningTheHelper) {
  Json r = tool("get_page", {{"url", server.url("/tides.html")}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "refusing to open 127.0.0.1: it is a loopback or private network address.");
  r = tool("get_page_image", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(r["error"], "url must be an http(s) address: file:///etc/passwd");
  EXPECT_EQ(tool("get_page", {{"url", " "}})["error"], "url is required");
  EXPECT_EQ(tool("web_search", {{"query", ""}})["error"], "query is required");
}

}  // namespace
}  // namespace rk::tools
