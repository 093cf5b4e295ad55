/*
 * Downloads an address into a spool file, hashing and counting the bytes as they arrive. The
 * address is checked first, then the HTTP client drives two callbacks: one judges the response
 * head and records the name and type, the other enforces the size limit, appends and reports
 * progress. Both share the writer and the declared size with the enclosing function. Failures
 * during the transfer discard the spool file before an error leaves.
 */
#include "media/download.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "api/errors.h"
#include "api/http.h"
#include "lib/text.h"
#include "system/egress_proxy.h"

namespace rk::media {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Counts in decimal gigabytes, so 6442450944 bytes (6 GiB) reads "6.4".
std::string gigabytes(std::uint64_t bytes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(bytes) / 1e9);
  return buffer;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign; "%zz" or a trailing "%4" is copied
    // unchanged, and '+' stays '+'.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(
          static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::string checkDownloadAddress(const std::string& rawUrl) {
  const std::string url(trimAsciiSpace(rawUrl));
  const auto colon = url.find(':');
  bool named =
      colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  // Every character before the colon must be legal in a scheme. "localhost:80/x" therefore passes
  // as scheme "localhost" and is refused by the next check, while "a/b:c" names no scheme at all.
  for (std::size_t i = 0; named && i < colon; ++i) {
    const char c = url[i];
    named = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!named) throw DownloadRefused("'" + url + "' is not an http or https address");
  const std::string scheme = lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    throw DownloadRefused("only http and https addresses can be imported (got '" + scheme + ":')");
  }
  if (url.compare(colon, 3, "://") != 0 || url.size() == colon + 3) {
    throw DownloadRefused("'" + url + "' is not an http or https address");
  }
  return scheme;
}

std::string lastUrlSegment(const std::string& url) {
  std::string_view rest(url);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto slash = rest.find_last_of('/');
  if (slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  // Decoding comes after the split, so an encoded slash does not cut the segment:
  // "/a/b%20c.mp4?x=1" gives "b c.mp4".
  return percentDecode(rest);
}

Download downloadToFile(const std::string& url, const std::string& spoolPath,
                        const DownloadOptions& options) {
  checkDownloadAddress(url);
  HashingWriter writer(spoolPath);
  Download result;
  std::uint64_t declared = 0;
  const std::uint64_t step = progressStep(0);
  std::uint64_t next = step;

  api::HttpRequest request;
  request.url = std::string(trimAsciiSpace(url));
  request.maxRedirects = 10;
  // Must live until the transfer and its error handling are over, because the refusal reason is
  // read from it afterwards.
  egress::EgressSession guard;
  if (options.guarded) {
    request.proxy = guard.proxyUrl();
    // A guarded download without a proxy stops here; it does not fall back to a direct connection.
    if (request.proxy.empty()) throw DownloadRefused(egress::unavailableReason());
  }
  // The policy's sentence when the proxy refused the address or a redirect.
  const auto refused = [&] {
    const std::string why = guard.refusal();
    if (!why.empty()) throw DownloadRefused(why);
  };
  const auto head = [&](const api::HttpResponse& answer) {
    // Asked before the status, so the policy's sentence wins over a plain HTTP error.
    refused();
    if (!answer.ok())
      throw DownloadRefused("download failed: HTTP " + std::to_string(answer.status));
    const std::string length = answer.header("content-length");
    if (!length.empty()) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(length.c_str(), &end, 10);
      // The length counts only if the whole header is a number; otherwise the declared size stays
      // 0, meaning unknown.
      if (end && *end == '\0') declared = n;
      if (declared > options.limit) {
        throw DownloadRefused("that download is " + gigabytes(declared) +
                              " GB; the limit is 5 GB. Download it yourself and import the file.");
      }
    }
    std::string type = lower(answer.header("content-type"));
    // Cuts parameters off: "Video/MP4; codecs=x" becomes "video/mp4".
    type = std::string(trimAsciiSpace(type.substr(0, type.find(';'))));
    result.contentType = type;
    result.urlName = lastUrlSegment(answer.url.empty() ? request.url : answer.url);
  };
  const auto body = [&](std::string_view chunk) {
    // Checked before the append, so the spool file never grows past the limit; a file of exactly
    // the limit passes.
    if (writer.size() + chunk.size() > options.limit) {
      throw DownloadRefused(
          "download stopped: the file is over the 5 GB limit. Download it yourself and import "
          "the file.");
    }
    writer.append(chunk);
    if (writer.size() >= next && options.progress) {
      // An exception from the progress callback is swallowed, so a failing listener cannot end the
      // download.
      try {
        options.progress(writer.size(), declared);
      } catch (...) {
      }
      // Counts from the current size, so one large chunk causes one report, not several.
      next = writer.size() + step;
    }
  };
  try {
    const auto answer = api::performHttp(request, options.signal, body, head);
    refused();
    if (!answer.ok())
      throw DownloadRefused("download failed: HTTP " + std::to_string(answer.status));
    if (writer.size() == 0) throw DownloadRefused("imported media was empty");
    result.file = writer.finish();
  } catch (const api::RequestAbortedError&) {
    writer.discard();
    throw TransferStoppedError();
  } catch (const api::NetworkError& e) {
    // The discard comes first because the next call may throw, and the catch-all below does not
    // handle exceptions thrown in this handler.
    writer.discard();
    refused();
    // curl refuses a redirect to any scheme but http and https as an unsupported protocol.
    const std::string what = e.what();
    if (what.find("protocol") != std::string::npos) {
      throw DownloadRefused(
          "the address redirected to a scheme other than http or https, so it was not followed");
    }
    throw;
  } catch (...) {
    // Also covers the refusals thrown inside the try block, such as the one for an empty body.
    writer.discard();
    throw;
  }
  return result;
}

}  // namespace rk::media
