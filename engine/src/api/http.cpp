/*
 * Runs one HTTP transfer on the calling thread with libcurl and blocks until it ends. performHttp
 * drives a multi handle in a loop, while the callbacks record headers, body and activity in a
 * shared Transfer. Successful bodies go to the sink when there is one; other bodies are collected
 * up to a cap. Callbacks can only stop the transfer by their return value, so the reason is kept
 * in Transfer and turned into an exception, or a normal answer, after the loop.
 */
#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "api/errors.h"
#include "lib/text.h"

namespace rk::api {

namespace {

void globalInit() {
  // Transfers may start on several threads at once; call_once makes the others wait until curl's
  // global setup has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* easy = nullptr;
  AbortSignal* signal = nullptr;
  const BodySink* sink = nullptr;
  const HeadSink* head = nullptr;
  bool following = false;
  HttpResponse response;
  std::exception_ptr sinkError;
  // When a byte last moved in either direction; the stall limit counts from here.
  Clock::time_point lastActivity = Clock::now();
  curl_off_t sent = 0;
  curl_off_t received = 0;
  // An error answer's body reached MAX_ERROR_BODY and the transfer was ended there.
  bool errorBodyFull = false;
};

// curl calls this for each header line, including those of interim answers and followed redirects,
// so the state must be able to start over.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a 100 Continue, say) starts a fresh header set.
    t->response.headers.clear();
    // "HTTP/1.1 404 Not Found" yields "Not Found"; an HTTP/2 status line carries no reason, so the
    // text is empty.
    auto firstSpace = line.find(' ');
    auto secondSpace =
        firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    t->response.statusText = secondSpace == std::string_view::npos
                                 ? std::string()
                                 : std::string(trimAsciiSpace(line.substr(secondSpace + 1)));
    return n;
  }
  if (trimAsciiSpace(line).empty()) {
    // The end of one answer's headers: tell the head sink about the answer that carries the body.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // A followed redirect is not the final answer. A 3xx without a Location leads nowhere, so its
    // head is reported like any other.
    const bool redirect =
        t->following && status >= 300 && status < 400 && !t->response.header("location").empty();
    if (t->head && *t->head && status >= 200 && !redirect) {
      // Status and address are filled in early because the head sink runs before the transfer is
      // over.
      t->response.status = static_cast<int>(status);
      char* url = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
      if (url) t->response.url = url;
      try {
        (*t->head)(t->response);
      } catch (...) {
        // An exception must not unwind through curl's C code, so it is kept here and rethrown by
        // performHttp.
        t->sinkError = std::current_exception();
        return 0;  // ends the transfer with a write error
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // "Retry-After: 30" is stored as "retry-after" with "30". A repeated name keeps only its last
    // value.
    t->response.headers[lower(std::string(line.substr(0, colon)))] =
        std::string(trimAsciiSpace(line.substr(colon + 1)));
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  const bool success = status >= 200 && status < 300;
  // With a sink, a 2xx body is not stored in the response; an error body never reaches the sink.
  if (t->sink && *t->sink && success) {
    try {
      (*t->sink)(std::string_view(data, n));
    } catch (...) {
      t->sinkError = std::current_exception();
      return 0;  // ends the transfer with a write error
    }
    return n;
  }
  if (!success) {
    // Read for its text only: a server's error page of any size costs no more than this.
    const size_t room = MAX_ERROR_BODY - std::min(MAX_ERROR_BODY, t->response.body.size());
    t->response.body.append(data, std::min(n, room));
    if (n > room) {
      t->errorBodyFull = true;
      return 0;  // ends the transfer; the answer is complete enough
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  // curl also calls this when nothing moved, so only changed counters count as activity; otherwise
  // the stall limit would never be reached.
  if (received != t->received || sent != t->sent) {
    t->received = received;
    t->sent = sent;
    t->lastActivity = Clock::now();
  }
  // A nonzero answer makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
  return t->signal && t->signal->aborted() ? 1 : 0;
}

// The abort callback may run on any thread, even while the transfer is being torn down; it reaches
// the multi handle only through this guard.
struct WakeGuard {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  // Must run before the multi handle is cleaned up; a later wake() then finds null and does
  // nothing.
  void detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

struct EasyHandle {
  CURL* h = curl_easy_init();
  ~EasyHandle() { curl_easy_cleanup(h); }
};
struct MultiHandle {
  CURLM* h = curl_multi_init();
  ~MultiHandle() { curl_multi_cleanup(h); }
};
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  // Names are stored in lower case, so the lookup ignores case. A missing header and an empty one
  // look the same to the caller.
  auto it = headers.find(lower(std::string(name)));
  return it == headers.end() ? std::string() : it->second;
}

// Any status, 4xx and 5xx included, comes back as a response; exceptions mean an abort, a sink's
// own error or a failed transfer. Both sinks run on the calling thread.
HttpResponse performHttp(const HttpRequest& request, AbortSignal* signal, const BodySink& sink,
                         const HeadSink& head) {
  globalInit();
  if (signal && signal->aborted()) throw RequestAbortedError();

  // These owners free their handles on every exit, including the throws below.
  EasyHandle easy;
  MultiHandle multi;
  HeaderList headers;
  if (!easy.h || !multi.h) throw NetworkError("could not start a transfer");

  Transfer t;
  t.easy = easy.h;
  t.signal = signal;
  t.sink = &sink;
  t.head = &head;
  t.following = request.maxRedirects > 0;

  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  // curl would otherwise send "Expect: 100-continue" for larger bodies and wait for the answer.
  headers.list = curl_slist_append(headers.list, "Expect:");

  curl_easy_setopt(easy.h, CURLOPT_URL, request.url.c_str());
  // Restricts the first address, and the redirect option below does the same for each hop, so
  // neither can lead to a file or another protocol.
  curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L);
  curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, request.maxRedirects);
  curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without them onProgress would neither track uploads nor see
  // an abort.
  curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &t);
  if (!request.proxy.empty()) {
    curl_easy_setopt(easy.h, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(easy.h, CURLOPT_NOPROXY, "");
  }
  if (request.method == "GET") {
    curl_easy_setopt(easy.h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The explicit size lets a body contain zero bytes. curl does not copy the body, so the
    // request must stay unchanged until the call returns.
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy.h, CURLOPT_POSTFIELDS, request.body.c_str());
  }

  curl_multi_add_handle(multi.h, easy.h);
  auto guard = std::make_shared<WakeGuard>();
  guard->multi = multi.h;
  CURLcode result = CURLE_OK;
  bool aborted = false;
  bool stalled = false;
  const auto stallLimit = std::max(request.stallLimit, std::chrono::milliseconds(1));
  // A 250 ms limit polls every 250 ms and a 30 s limit every 1000 ms, so a stall is noticed at
  // most about a second late.
  const int pollMs = static_cast<int>(std::min<long long>(1000, stallLimit.count()));
  t.lastActivity = Clock::now();
  {
    // The callback shares ownership of the guard, so a late call still finds it alive.
    AbortListener listener(signal, [guard] { guard->wake(); });
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi.h, &running) != CURLM_OK) break;
      // Checked after the listener is registered, so an abort that came just before is not missed.
      // One that arrives after this check wakes the poll below.
      if (signal && signal->aborted()) {
        aborted = true;
        break;
      }
      // Comes before the stall test so that a finished transfer is never reported as stalled.
      if (!running) break;
      // Connecting moves no counted bytes, so a stall limit shorter than connectTimeout ends a
      // slow connection first.
      if (Clock::now() - t.lastActivity >= stallLimit) {
        stalled = true;
        break;
      }
      curl_multi_poll(multi.h, nullptr, 0, pollMs, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.h, &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  guard->detach();
  curl_multi_remove_handle(multi.h, easy.h);

  // An abort wins over every other outcome, even a transfer that had just completed.
  if (aborted || (signal && signal->aborted()) || result == CURLE_ABORTED_BY_CALLBACK) {
    throw RequestAbortedError();
  }
  // Must precede the result check: curl reports only a write error here, which would hide the
  // sink's exception.
  if (t.sinkError) std::rethrow_exception(t.sinkError);
  if (stalled) {
    throw NetworkError(
        "the server sent nothing for " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallLimit).count()) +
        " seconds");
  }
  // onBody stopped this transfer on purpose once the cap was reached, so the shortened error
  // answer is returned as usual.
  if (result == CURLE_WRITE_ERROR && t.errorBodyFull) result = CURLE_OK;
  if (result != CURLE_OK) throw NetworkError(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  char* url = nullptr;
  curl_easy_getinfo(easy.h, CURLINFO_EFFECTIVE_URL, &url);
  if (url) t.response.url = url;
  // A member of a local is not moved implicitly; without std::move the whole body would be copied.
  return std::move(t.response);
}

}  // namespace rk::api
