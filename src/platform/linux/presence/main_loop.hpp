#pragma once
// Small helpers the presence services share: moving work off the main thread and back, and an
// owning GVariant handle (the other GLib handles are in platform/linux/glib_ptr.hpp).

#include <glib.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace torvex::linux_presence {

struct GVariantUnref {
  void operator()(GVariant* value) const {
    if (value) g_variant_unref(value);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Runs `task` on the thread of the default main context (the UI thread), soon.
inline void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on a thread of its own, then `done(result)` on the main thread. For blocking
// work such as waiting for a child process, so the window never freezes.
template <typename Work, typename Done>
void run_off_main(Work work, Done done) {
  std::thread([work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    post_to_main([result = std::move(result), done = std::move(done)]() mutable { done(std::move(result)); });
  }).detach();
}

}  // namespace torvex::linux_presence
