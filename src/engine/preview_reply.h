// The reply of a dry run: the compact JSON text of a plan, written straight
// from its decisions. No item is made with its paths: each slice of the plan
// is measured, given its place in one text, and written there, the slices on
// several threads at once. The text is byte for byte models::to_json of the
// plan that the same decisions make whole.
#pragma once

#include <string>

#include "engine/multi_source.h"
#include "engine/planner.h"

namespace kova::sync_engine {

// threads: how many slices are written at once; 0 takes the default.
std::string preview_reply_text(const DecidedPlan& plan, unsigned threads = 0);
std::string preview_reply_text(const DecidedJob& job, unsigned threads = 0);

}  // namespace kova::sync_engine
