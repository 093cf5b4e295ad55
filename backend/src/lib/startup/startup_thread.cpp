/*
 * Runs build_packaged_context on a pthread, whose attributes allow a chosen stack size, and blocks
 * until it ends; one StartupWork carries the assets in and the context back.
 */
#include "lib/startup/startup_thread.h"

#include <pthread.h>

#include <optional>

#include "lib/system_error.h"

namespace rk::host {

namespace {

struct StartupWork {
  PackagedAssets assets;
  std::optional<PackagedContext> context;
};

void* buildContext(void* raw) {
  auto* work = static_cast<StartupWork*>(raw);
  // The kernel keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), std::string(kStartupThreadName).substr(0, 15).c_str());
  // An exception escaping a thread's start routine would terminate the process, so failure travels
  // back as an empty context.
  try {
    work->context.emplace(build_packaged_context(work->assets));
  } catch (...) {
    work->context.reset();
  }
  return nullptr;
}

}  // namespace

PackagedContext buildPackagedContextOnStartupThread(PackagedAssets assets) {
  StartupWork work{assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, &buildContext, &work);
  pthread_attr_destroy(&attributes);
  // pthread functions return their error number instead of setting errno, hence rc in the message.
  if (rc != 0) {
    throw FatalError("unable to create thread with 8MiB stack: " + systemErrorText(rc));
  }
  // work lives in this frame, so the thread must finish before returning.
  pthread_join(thread, nullptr);
  if (!work.context) throw FatalError("the generated context failed during its creation");
  return std::move(*work.context);
}

}  // namespace rk::host
