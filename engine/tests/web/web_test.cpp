// The web family against pages the test serves on 127.0.0.1, through the real browser helper
// (node, our script, the system's Chromium), and the address policy of the page tools.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <cstring>
#include <thread>

#include "page_server.h"
#include "system/egress_proxy.h"
#include "system/url_policy.h"
#include "tool_fixture.h"
#include "tools/web/browser.h"

namespace rk::tools {
namespace {

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= std::uint8_t(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

using rk::testing::PageServer;

TEST(WebAddressPolicy, OnlyPublicHttpAddressesOpen) {
  egress::admitLoopbackForTests(false);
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
    EXPECT_EQ(!egress::refuseFetchUrl(url).has_value(), open) << url;
  }
  EXPECT_EQ(*egress::refuseFetchUrl("http://10.1.2.3/"),
            "refusing to open 10.1.2.3: it is a loopback or private network address.");
  egress::admitLoopbackForTests(true);
  EXPECT_FALSE(egress::refuseFetchUrl("http://127.0.0.1:8080/").has_value());
  EXPECT_TRUE(egress::refuseFetchUrl("http://192.168.0.1/").has_value());
  egress::admitLoopbackForTests(false);
}

// Addresses read as the browser reads them: the host the policy judges is the host a browser,
// Node or Chromium would connect to.
TEST(WebAddressParsing, TrickyFormsGiveTheBrowsersHost) {
  struct Case {
    std::string url;
    std::string host;  // empty: not an address
    int port;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:18556\\@93.184.216.34/", "127.0.0.1", 18556},
      {"http://10.0.0.1\\admin\\@8.8.8.8/", "10.0.0.1", 80},
      {"http://user:pw@93.184.216.34:8080/x", "93.184.216.34", 8080},
      {"http://a@b@127.0.0.1/", "127.0.0.1", 80},
      {"http://127.0.0.1@93.184.216.34/", "93.184.216.34", 80},
      {"HTTP:\\\\127.0.0.1\\x", "127.0.0.1", 80},
      {"http:127.0.0.1/", "127.0.0.1", 80},
      {"  http://ex\tample.com/ ", "example.com", 80},
      {"https://EXAMPLE.com./", "example.com.", 443},
      {"http://2130706433/", "127.0.0.1", 80},
      {"http://0x7f.1/", "127.0.0.1", 80},
      {"http://0177.0.0.1/", "127.0.0.1", 80},
      {"http://127.1/", "127.0.0.1", 80},
      {"http://127.0.0.1./", "127.0.0.1", 80},
      {"http://0x7F000001/", "127.0.0.1", 80},
      {"http://%31%32%37.0.0.1/", "127.0.0.1", 80},
      {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xE3\x80\x82\xEF\xBC\x90\xE3\x80\x82"
       "\xEF\xBC\x90\xE3\x80\x82\xEF\xBC\x91/",
       "127.0.0.1", 80},
      {"http://[::1]:8080/", "::1", 8080},
      {"http://[0:0:0:0:0:ffff:127.0.0.1]/", "::ffff:127.0.0.1", 80},
      {"http://[::FFFF:7f00:1]/", "::ffff:127.0.0.1", 80},
      {"https://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example", 443},
      {"http://256.0.0.1/", "", 0},
      {"http://1.2.3.4.5/", "", 0},
      {"http://0x100000000/", "", 0},
      {"http://[::1/", "", 0},
      {"http://[fe80::1%25eth0]/", "", 0},
      {"http://exa mple.com/", "", 0},
      {"http://example.com:99999/", "", 0},
      {"http://user@/", "", 0},
      {"ftp://example.com/", "", 0},
      {"javascript:alert(1)", "", 0},
      {"//example.com/", "", 0},
  };
  for (const auto& c : cases) {
    const auto parsed = rk::parseWebAddress(c.url);
    if (c.host.empty()) {
      EXPECT_FALSE(parsed) << c.url << " read as " << (parsed ? parsed->host : "");
      continue;
    }
    ASSERT_TRUE(parsed) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
  }
}

TEST(WebAddressPolicy, TrickyFormsOfPrivateAddressesAreRefused) {
  egress::admitLoopbackForTests(false);
  for (const char* url : {
           "http://127.0.0.1:18556\\@93.184.216.34/",
           "http://10.0.0.1\\admin\\@8.8.8.8/",
           "http://2130706433/",
           "http://0x7f.1/",
           "http://0177.0.0.1/",
           "http://%31%32%37.0.0.1/",
           "http://localhost./",
           "http://LOCALHOST/",
           "http://x.localhost/",
           "http://[::ffff:7f00:1]/",
           "http://[64:ff9b::a00:1]/",
           "http://[2002:c0a8:1::]/",
           "http://[fc00::1]/",
           "http://[fe80::1]/",
           "http://100.64.0.1/",
           "http://0/",
           "http://[::ffff:0:a00:1]/",
           "http://[64:ff9b:1::a00:1]/",
           "http://[2001:0:4136:e378::f5ff:fffe]/",
           "http://[::a00:1]/",
       }) {
    const auto why = egress::refuseFetchUrl(url);
    ASSERT_TRUE(why.has_value()) << url;
    EXPECT_NE(why->find("loopback or private network address"), std::string::npos)
        << url << ": " << *why;
  }
  // Userinfo that looks like a host is only userinfo.
  EXPECT_FALSE(egress::refuseFetchUrl("http://127.0.0.1@93.184.216.34/").has_value());
  EXPECT_FALSE(egress::refuseFetchUrl("http://0x5db8d822/").has_value());
  EXPECT_FALSE(egress::refuseFetchUrl("http://[2001:0:4136:e378::f7f7:f7f7]/").has_value());
  // The test switch opens the one loopback address the test servers use, and nothing else.
  egress::admitLoopbackForTests(true);
  EXPECT_FALSE(egress::refuseFetchUrl("http://127.0.0.1:8080/").has_value());
  EXPECT_TRUE(egress::refuseFetchUrl("http://127.0.0.2:8080/").has_value());
  EXPECT_TRUE(egress::refuseFetchUrl("http://localhost:8080/").has_value());
  egress::admitLoopbackForTests(false);
}

// An address of one of the machine's own interfaces answers like loopback (a service bound to
// all interfaces listens there too), whatever its range: here a private network namespace gives
// its loopback a public IPv4 and a global IPv6 address.
TEST(WebAddressPolicy, TheMachinesOwnAddressesAreRefused) {
  egress::admitLoopbackForTests(false);
  const std::vector<std::string> urls = {"http://93.184.216.34/", "http://[2001:4860::1]/",
                                         "http://[::ffff:93.184.216.34]/",
                                         "http://[2002:5db8:d822::1]/"};
  for (const auto& url : urls) EXPECT_FALSE(egress::refuseFetchUrl(url).has_value()) << url;
  std::vector<std::string> inside;
  std::string skip;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = "no network namespace can be made here";
      return;
    }
    const int v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    ::ioctl(v4, SIOCGIFFLAGS, &lo);
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    ::ioctl(v4, SIOCSIFFLAGS, &lo);
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:1");
    auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, "93.184.216.34", &in->sin_addr);
    const bool added4 = ::ioctl(v4, SIOCSIFADDR, &alias) == 0;
    ::close(v4);
    const int v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct {  // the kernel's in6_ifreq
      in6_addr addr;
      std::uint32_t prefixlen;
      int ifindex;
    } global{};
    ::inet_pton(AF_INET6, "2001:4860::1", &global.addr);
    global.prefixlen = 128;
    global.ifindex = static_cast<int>(::if_nametoindex("lo"));
    const bool added6 = ::ioctl(v6, SIOCSIFADDR, &global) == 0;
    ::close(v6);
    if (!added4 || !added6) {
      skip = "no address can be added to this namespace's loopback";
      return;
    }
    for (const auto& url : urls) inside.push_back(egress::refuseFetchUrl(url).value_or(""));
  }).join();
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_EQ(inside.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    EXPECT_NE(inside[i].find("loopback or private network address"), std::string::npos) << urls[i];
  }
}

// The proxy the helpers go out through judges each request itself, plain and tunnelled, and
// serves only so many connections at once.
TEST(EgressProxy, JudgesEveryRequestAndConnectsToWhatItChecked) {
  rk::testing::PageServer server;
  server.page("/ok.html", "<p>fine</p>");
  egress::EgressSession session;
  const std::string proxy = session.proxyUrl();
  ASSERT_EQ(proxy.rfind("http://rk:", 0), 0u) << proxy;
  const std::string token = proxy.substr(10, proxy.find('@') - 10);
  const int port = std::stoi(proxy.substr(proxy.rfind(':') + 1));
  auto connectToProxy = [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // The session's credential goes after the request line, as a client sends it.
  const std::string credential = "Proxy-Authorization: Basic " + base64("rk:" + token) + "\r\n";
  auto ask = [&](std::string request, bool withCredential = true) {
    if (withCredential) request.insert(request.find("\r\n") + 2, credential);
    const int fd = connectToProxy();
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.find("200 Connection established") != std::string::npos) break;
    }
    ::close(fd);
    return answer;
  };
  const std::string at = std::to_string(server.port());
  egress::admitLoopbackForTests(true);
  std::string a = ask("GET http://127.0.0.1:" + at + "/ok.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(a.find("<p>fine</p>"), std::string::npos) << a;
  EXPECT_EQ(session.refusal(), "");
  // Without the credential, or with another, nothing is fetched.
  for (const std::string& who :
       {std::string(), "Proxy-Authorization: Basic " + base64("rk:guess") + "\r\n"}) {
    a = ask("GET http://127.0.0.1:" + at + "/ok.html HTTP/1.1\r\n" + who + "\r\n", false);
    EXPECT_EQ(a.rfind("HTTP/1.1 407", 0), 0u) << a;
  }
  for (const std::string& refused : std::vector<std::string>{
           "GET http://localhost:" + at + "/ok.html HTTP/1.1\r\n\r\n",
           "GET http://127.0.0.2:" + at + "/ok.html HTTP/1.1\r\n\r\n",
           "GET http://0x7f.2:" + at + "/ok.html HTTP/1.1\r\n\r\n",
           "CONNECT localhost:" + at + " HTTP/1.1\r\n\r\n",
           "CONNECT [::1]:" + at + " HTTP/1.1\r\n\r\n",
           "CONNECT 10.0.0.1:443 HTTP/1.1\r\n\r\n",
       }) {
    a = ask(refused);
    // The sentence is the status line's reason too, which is what helpers quote.
    EXPECT_EQ(a.rfind("HTTP/1.1 403 refusing to open ", 0), 0u) << refused << a;
    EXPECT_NE(a.find("X-ReelKite-Refused: 1"), std::string::npos) << refused;
    EXPECT_EQ(egress::refusalIn(a.substr(0, a.find("\r\n"))), session.refusal()) << a;
  }
  EXPECT_EQ(session.refusal(),
            "refusing to open 10.0.0.1: it is a loopback or private network address.");
  // A request for the proxy itself, or a scheme it does not carry, is no request at all.
  EXPECT_EQ(ask("GET /ok.html HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  EXPECT_EQ(ask("GET file:///etc/passwd HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  egress::admitLoopbackForTests(false);
  a = ask("GET http://127.0.0.1:" + at + "/ok.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(a.rfind("HTTP/1.1 403", 0), 0u) << a;
  // Only the one allowed request ever reached the server.
  EXPECT_TRUE(server.requested("/ok.html"));

  // Idle connections fill the cap; the next one is turned away at once with 503.
  std::vector<int> held;
  std::string busy;
  while (busy.empty() && held.size() < 1000) {
    held.push_back(connectToProxy());
    pollfd p{held.back(), POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      char buf[256];
      const ssize_t n = ::recv(held.back(), buf, sizeof buf, 0);
      if (n > 0) busy.assign(buf, static_cast<std::size_t>(n));
    }
  }
  EXPECT_EQ(busy.rfind("HTTP/1.1 503", 0), 0u) << busy;
  EXPECT_NE(busy.find("X-ReelKite-Unreached: 1"), std::string::npos) << busy;
  for (int fd : held) ::close(fd);
}

TEST(EgressProxy, RefusalSentencesAreFoundInAHelpersErrorText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ERROR: [generic] Unable to download webpage: HTTP Error 403: refusing to open "
       "127.0.0.1: it is a loopback or private network address. (caused by <HTTPError 403>)",
       "refusing to open 127.0.0.1: it is a loopback or private network address."},
      {"Tunnel connection failed: 403 refusing to open ::1: it is a loopback or private "
       "network address.",
       "refusing to open ::1: it is a loopback or private network address."},
      {"HTTP Error 403: could not resolve nowhere.invalid. (caused by ...)",
       "could not resolve nowhere.invalid."},
      // yt-dlp quotes the proxy's answer inside its own brackets, right after the full stop.
      {"ERROR: [youtube:search] Unable to download API page: <urlopen error Tunnel connection "
       "failed: 403 could not resolve www.youtube.com.> (caused by "
       "URLError(OSError('Tunnel connection failed: 403 could not resolve www.youtube.com.')))",
       "could not resolve www.youtube.com."},
      {"ERROR: [generic] Unable to download webpage: <urlopen error Tunnel connection failed: "
       "403 could not resolve evil-lan.test.>",
       "could not resolve evil-lan.test."},
      {"WARNING: [youtube] Unable to download webpage: HTTPSConnectionPool(host='www.youtube.com', "
       "port=443): Max retries exceeded (Caused by ProxyError('Unable to connect to proxy', "
       "OSError('Tunnel connection failed: 403 could not resolve www.youtube.com.')))",
       "could not resolve www.youtube.com."},
      {"ERROR: [generic] Unable to download webpage: <urlopen error Tunnel connection failed: "
       "403 refusing to open 10.1.2.3: it is a loopback or private network address.>",
       "refusing to open 10.1.2.3: it is a loopback or private network address."},
      {"ERROR: HTTP Error 403: Forbidden", ""},
      {"ERROR: [Errno -3] Temporary failure in name resolution", ""},
      {"ffmpeg: could not resolve the folder of it", ""},
      {"could not resolve .", ""},
      {"refusing to open my eyes: it is a loopback or private network address.", ""},
  };
  for (const auto& [text, sentence] : cases) {
    EXPECT_EQ(egress::refusalIn(text).value_or(""), sentence) << text;
  }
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
    egress::admitLoopbackForTests(false);
    ToolFixture::TearDown();
  }
  PageServer server;
};

TEST_F(WebToolsTest, PageTextAndCaptureOfALoopbackPage) {
  egress::admitLoopbackForTests(true);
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
  egress::admitLoopbackForTests(true);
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

// A results page that cannot be reached fails in one sentence: the guard's when it refused the
// address, else the browser's reason, never the driver's call log in terminal colours.
TEST_F(WebToolsTest, ASearchWhosePageCannotBeReachedFailsInOneSentence) {
  egress::admitLoopbackForTests(true);
  const int closed = [] {
    PageServer gone;
    return gone.port();
  }();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"https://localhost:" + std::to_string(server.port()) + "/search.html#{q}",
       "web_search failed: refusing to open localhost: it is a loopback or private network "
       "address."},
      {"https://127.0.0.1:" + std::to_string(closed) + "/search.html#{q}",
       "web_search failed: could not load https://127.0.0.1:" + std::to_string(closed) +
           "/search.html (net::ERR_TUNNEL_CONNECTION_FAILED)"},
  };
  for (const auto& [page, error] : cases) {
    ::setenv("REELKITE_SEARCH_URL", page.c_str(), 1);
    const Json r = tool("web_search", {{"query", "tides"}});
    ::unsetenv("REELKITE_SEARCH_URL");
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_EQ(r["error"], error) << r.dump();
  }
}

// An http address the proxy cannot connect to fails as an https one does, in one sentence, where
// the browser would show the proxy's own text as the page: nothing is saved as the page and no
// capture reaches the library. So does a redirect or a refresh to one.
TEST_F(WebToolsTest, AnHttpPageThatCannotBeConnectedToFailsAndAddsNothing) {
  egress::admitLoopbackForTests(true);
  const int closed = [] {
    PageServer gone;
    return gone.port();
  }();
  const std::string gone = "http://127.0.0.1:" + std::to_string(closed) + "/";
  server.redirect("/hop-closed", gone);
  server.page("/refresh-closed.html", "<html><head><meta http-equiv='refresh' content='0;url=" +
                                          gone + "'></head><body>moving</body></html>");
  auto libraryText = [this] {
    return rk::testing::readFile(projectDir + "/internals/library.json");
  };
  const std::string library = libraryText();
  for (const std::string name : {"get_page", "get_page_image"}) {
    for (const std::string& url :
         {gone, server.url("/hop-closed"), server.url("/refresh-closed.html")}) {
      const Json r = tool(name, {{"url", url}});
      EXPECT_EQ(r["ok"], false) << name << " " << url << " " << r.dump();
      EXPECT_EQ(r["error"],
                name + " failed: could not load " + gone + " (could not connect to 127.0.0.1)")
          << url;
    }
  }
  EXPECT_EQ(libraryText(), library);

  // The search page too.
  ::setenv("REELKITE_SEARCH_URL", (gone + "search.html#{q}").c_str(), 1);
  const Json search = tool("web_search", {{"query", "tides"}});
  ::unsetenv("REELKITE_SEARCH_URL");
  EXPECT_EQ(search["ok"], false) << search.dump();
  EXPECT_EQ(search["error"], "web_search failed: could not load " + gone +
                                 "search.html (could not connect to 127.0.0.1)");

  // A site's own error page, 502 included, was reached: it is the page.
  server.page("/busy.html", "<html><body>Our kitchen is busy</body></html>", "502 Bad Gateway");
  const Json shown = tool("get_page", {{"url", server.url("/busy.html")}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_NE(rk::testing::readFile(projectDir + "/" + textOf(shown, "html_artifact_id"))
                .find("Our kitchen is busy"),
            std::string::npos);
  EXPECT_EQ(tool("get_page_image", {{"url", server.url("/busy.html")}})["ok"], true);
}

// What the page itself asks for (a redirect, a frame, an image, a script's fetch) meets the same
// policy as the address the tool was given.
TEST_F(WebToolsTest, EveryRequestOfThePageIsHeldToThePolicy) {
  egress::admitLoopbackForTests(true);  // 127.0.0.1 only; "localhost" stays refused
  const std::string other = "http://localhost:" + std::to_string(server.port());
  server.page("/secret.html", "<title>Secret</title>");
  server.redirect("/hop", other + "/secret.html");
  server.page("/lure.html",
              "<html><head><title>Lure</title></head><body>"
              "<iframe src='" +
                  other +
                  "/frame.html'></iframe>"
                  "<img src='" +
                  other +
                  "/pixel.png'>"
                  "<script>fetch('" +
                  other +
                  "/xhr').catch(() => {});</script>"
                  "</body></html>");
  server.page("/refresh.html", "<html><head><meta http-equiv='refresh' content='0;url=" + other +
                                   "/secret.html'></head><body>moving</body></html>");
  // Due after the network has gone quiet: the page still goes there.
  server.page("/refresh-later.html", "<html><head><meta http-equiv='refresh' content='1.5;url=" +
                                         other + "/secret.html'></head><body>moving</body></html>");
  // An https address is refused at its tunnel, which leaves the browser its own error page and no
  // response to read.
  server.page("/refresh-https.html",
              "<html><head><meta http-equiv='refresh' content='0;url=https://localhost:" +
                  std::to_string(server.port()) +
                  "/secret.html'></head><body>moving</body></html>");
  // Refused on the way (a redirect) or where the page takes itself (a refresh): the call fails
  // with the guard's sentence instead of passing the refusal off as the page.
  const std::vector<std::pair<const char*, const char*>> refused{
      {"get_page", "/hop"},
      {"get_page", "/refresh.html"},
      {"get_page_image", "/refresh-later.html"},
      {"get_page", "/refresh-https.html"},
      {"get_page_image", "/refresh-https.html"}};
  for (const auto& [name, start] : refused) {
    const Json r = tool(name, {{"url", server.url(start)}});
    EXPECT_EQ(r["ok"], false) << name << start << r.dump();
    EXPECT_NE(textOf(r, "error").find("refusing to open localhost: it is a loopback"),
              std::string::npos)
        << name << start << r.dump();
  }
  Json r;
  r = tool("get_page", {{"url", server.url("/lure.html")}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["title"], "Lure");
  EXPECT_TRUE(server.requested("/lure.html"));
  for (const char* path : {"/secret.html", "/frame.html", "/pixel.png", "/xhr"}) {
    EXPECT_FALSE(server.requested(path)) << path;
  }
}

TEST_F(WebToolsTest, LoopbackAndOtherSchemesAreRefusedWithoutRunningTheHelper) {
  Json r = tool("get_page", {{"url", server.url("/tides.html")}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "refusing to open 127.0.0.1: it is a loopback or private network address.");
  r = tool("get_page",
           {{"url", "http://127.0.0.1:" + std::to_string(server.port()) + "\\@93.184.216.34/"}});
  EXPECT_EQ(r["error"], "refusing to open 127.0.0.1: it is a loopback or private network address.");
  r = tool("get_page_image", {{"url", "file:///etc/passwd"}});
  EXPECT_EQ(r["error"], "url must be an http(s) address: file:///etc/passwd");
  EXPECT_EQ(tool("get_page", {{"url", " "}})["error"], "url is required");
  EXPECT_EQ(tool("web_search", {{"query", ""}})["error"], "query is required");
}

}  // namespace
}  // namespace rk::tools
