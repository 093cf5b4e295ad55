// One model round, plain or streamed. The service runs the model; the editor sends ready-made
// inputs (InferBody) and reads back a RoundResultDTO.
#include <boost/asio/post.hpp>

#include "api/client.h"
#include "api/config.h"
#include "api/errors.h"

namespace rk::api {

Task<> ApiClient::ensureContractQuietly(AbortSignal* signal) {
  if (!options_.beforeRound) co_return;
  try {
    auto task = options_.beforeRound(signal);
    co_await std::move(task);
  } catch (...) {
    // Best-effort: a round never fails because the catalog could not load.
  }
}

Task<RoundResultDTO> ApiClient::inferRoundPlain(Json body, AbortSignal* signal) {
  auto task = fetchWithRetry(makeRequest("POST", "/inference", body, true), signal);
  auto response = co_await std::move(task);
  if (!response.ok()) throwCallFailure(response, "");
  Json answer = Json::parse(response.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    throw ServiceReplyError("The service sent an answer that could not be read.");
  }
  co_return roundResultFromJson(answer);
}

Task<RoundResultDTO> ApiClient::inferRound(Json body, AbortSignal* signal) {
  co_await ensureContractQuietly(signal);
  if (signal && signal->aborted()) throw RequestAbortedError();
  auto task = inferRoundPlain(std::move(body), signal);
  co_return co_await std::move(task);
}

// A stream, once started, is never re-sent as a fresh round: the service has already spent
// tokens on it. Only a 404/405 (nothing ran) falls back to the plain route.
Task<RoundResultDTO> ApiClient::inferRoundStreaming(Json body,
                                                    std::function<void(const RoundDelta&)> onDelta,
                                                    AbortSignal* signal) {
  co_await ensureContractQuietly(signal);
  if (signal && signal->aborted()) throw RequestAbortedError();
  const std::string base = apiBase();
  if (noStream_.count(base)) {
    auto plain = inferRoundPlain(std::move(body), signal);
    co_return co_await std::move(plain);
  }

  auto request = makeRequest("POST", "/inference/stream", body, true);
  request.headers.emplace_back("Accept", "text/event-stream");
  requireUsableBase(request.url);

  auto home = co_await asio::this_coro::executor;
  struct Outcome {
    HttpResponse response;
    std::optional<Json> result;
  };
  auto limits = options_.sseLimits;
  auto transfer = [request = std::move(request), signal, shutdown = options_.shutdown, home,
                   onDelta, limits]() {
    LinkedAbortSignal either(signal, shutdown);
    Outcome out;
    SseReader reader(
        [&](SseMessage message) {
          if (message.event == "delta") {
            if (onDelta) {
              // Deltas reach the editor thread in order and before the round's own completion.
              asio::post(home,
                         [onDelta, delta = roundDeltaFromJson(message.data)] { onDelta(delta); });
            }
          } else if (message.event == "result") {
            out.result = std::move(message.data);
          }
        },
        limits);
    out.response =
        performHttp(request, either.get(), [&](std::string_view bytes) { reader.feed(bytes); });
    if (out.response.ok()) reader.finish();
    return out;
  };
  auto task = workers_.offload(std::move(transfer));
  Outcome outcome = co_await std::move(task);

  const int status = outcome.response.status;
  if (status == 404 || status == 405) {
    noStream_.insert(base);
    auto plain = inferRoundPlain(std::move(body), signal);
    co_return co_await std::move(plain);
  }
  if (!outcome.response.ok()) throwCallFailure(outcome.response, "");
  if (!outcome.result || !outcome.result->is_object()) {
    throw ServiceReplyError("the inference stream ended without a result");
  }
  co_return roundResultFromJson(*outcome.result);
}

}  // namespace rk::api
