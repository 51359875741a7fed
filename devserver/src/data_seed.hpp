// The demo account the substitute backend starts with.
#pragma once

#include "pipeline.hpp"

namespace devserver {

// Fills an empty store with the demo account; `now` anchors every seeded time. With a pipeline,
// one deployment is left building and one queued, and the worker carries them on.
// The caller holds store.mu.
void seed_store(Store& store, Pipeline* pipeline, const Options& options, TimePoint now);

}  // namespace devserver
