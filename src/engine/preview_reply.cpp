/*
 * Writes the compact JSON reply of a dry run straight from a plan's decisions, without making
 * whole items. Work units are either non-empty segments of a DecidedPlan or single file items of a
 * job. A first parallel pass measures each unit's bytes, a running sum gives each its offset, the
 * pages are made present, and a second parallel pass writes each unit at its offset. The item list
 * is wrapped in the totals' text last, so measuring and writing must agree byte for byte.
 */
#include "engine/preview_reply.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/item_parts.h"
#include "engine/models_json.h"
#include "engine/work_pool.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace kova::sync_engine {
namespace {

using models::PlannedItemParts;

// The item's fields in the order they are written; the path fields are unquoted here because
// either may be null.
constexpr std::string_view kRelative = R"({"relative_path":")";
constexpr std::string_view kSource = R"(","source_path":)";
constexpr std::string_view kDest = R"(,"dest_path":)";
constexpr std::string_view kAction = R"(,"action":")";
constexpr std::string_view kSize = R"(","size_bytes":)";
constexpr std::string_view kReason = R"(,"reason":")";
constexpr std::string_view kEnd = R"("})";
constexpr std::string_view kNull = "null";

// How much of a large buffer one thread makes present at a time.
constexpr std::size_t kPopulateSlice = std::size_t{4} << 20;

// Decimal digits of value, at least one: 0 gives 1, 1234 gives 4; this matches what to_chars
// writes.
std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// A 64-bit value has at most 20 decimal digits, so out + 20 bounds the write.
char* put_number(char* out, std::uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

// Compares storage, not content: two equal texts in different places count as different, which
// only costs another escape.
bool same_text(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

// Measures and writes items from their parts. A root's text with the
// separator after it is escaped once and kept (a plan's paths lie below its
// two roots); a path's key that is the item's key is escaped once.
class ItemWriter {
 public:
  // Must match write byte for byte. A path's escaped key is counted once more when it shares the
  // item key's storage.
  std::size_t length(const PlannedItemParts& item) {
    const std::size_t key = models::json_string_body_length(item.relative_path);
    std::size_t length = kRelative.size() + key + kSource.size() + kDest.size() + kAction.size() +
                         std::strlen(models::to_string(item.action)) + kSize.size() + digits(item.size_bytes) +
                         kReason.size() + models::json_string_body_length(item.reason.text) + kEnd.size();
    for (const auto* path : {&item.source_path, &item.dest_path}) {
      if (!*path) {
        length += kNull.size();
        continue;
      }
      // The 2 are the quotes around a non-null path.
      length += 2 + prefix((*path)->root).size() +
                (same_text((*path)->key, item.relative_path) ? key : models::json_string_body_length((*path)->key));
    }
    // " (" + first + " vs " + second + ")": first 10 and second 7 add 2+2+4+1+1 = 10 bytes.
    if (item.reason.with_sizes) length += 2 + digits(item.reason.first) + 4 + digits(item.reason.second) + 1;
    return length;
  }

  char* write(char* out, const PlannedItemParts& item) {
    out = put(out, kRelative);
    // Marks where the escaped key lands so a path whose key is the same storage copies those bytes
    // instead of escaping again.
    char* const key = out;
    out = models::write_json_string_body(out, item.relative_path);
    const std::string_view key_text(key, static_cast<std::size_t>(out - key));
    out = put(out, kSource);
    out = write_path(out, item.source_path, item.relative_path, key_text);
    out = put(out, kDest);
    out = write_path(out, item.dest_path, item.relative_path, key_text);
    out = put(out, kAction);
    out = put(out, models::to_string(item.action));
    out = put(out, kSize);
    out = put_number(out, item.size_bytes);
    out = put(out, kReason);
    out = models::write_json_string_body(out, item.reason.text);
    if (item.reason.with_sizes) {
      out = put(out, " (");
      out = put_number(out, item.reason.first);
      out = put(out, " vs ");
      out = put_number(out, item.reason.second);
      out = put(out, ")");
    }
    return put(out, kEnd);
  }

 private:
  char* write_path(char* out, const std::optional<models::PathParts>& path, std::string_view relative,
                   std::string_view key_text) {
    if (!path) return put(out, kNull);
    *out++ = '"';
    out = put(out, prefix(path->root));
    out = same_text(path->key, relative) ? put(out, key_text) : models::write_json_string_body(out, path->key);
    *out++ = '"';
    return out;
  }

  // The root's text joined with nothing, as the inside of a JSON string:
  // what every path below it begins with.
  const std::string& prefix(std::string_view root) {
    for (Prefix& known : prefixes_) {
      if (same_text(known.root, root)) return known.text;
    }
    // Two slots, replaced in turn (next_ goes 0, 1, 0, ...), since an item's paths lie below one
    // source root and one destination root.
    Prefix& slot = prefixes_[next_];
    next_ = (next_ + 1) % 2;
    slot.root = root;
    const std::string joined = platform::join_path(root, {});
    slot.text.resize(models::json_string_body_length(joined));
    models::write_json_string_body(slot.text.data(), joined);
    return slot.text;
  }

  struct Prefix {
    std::string_view root;
    std::string text;
  };
  Prefix prefixes_[2];
  std::size_t next_ = 0;
};

// One run of items written by one task: a slice of a folder's plan (less
// the items left out), or a single file's item.
struct Segment {
  // Null for a file segment, which uses file instead.
  const DecidedPlan* plan = nullptr;
  std::size_t segment = 0;
  // Packed as (segment << 32) | index, sorted ascending; lower_bound and the single forward walk
  // rely on that order.
  const std::vector<std::uint64_t>* dropped = nullptr;
  const models::PlannedItem* file = nullptr;
  std::size_t length = 0;  // its items' texts, each with the comma after it
  std::size_t items = 0;
  // Where this segment's first byte goes in the reply text.
  std::size_t offset = 0;

  // Calls visit(parts) for each item kept, in order.
  template <typename Visit>
  void each(Visit visit) const {
    const std::size_t count = plan->segment_size(segment);
    // Starts at the first dropped entry of this segment; both sequences ascend, so one pointer
    // advances alongside index.
    auto drop = dropped ? std::lower_bound(dropped->begin(), dropped->end(), std::uint64_t{segment} << 32)
                        : std::vector<std::uint64_t>::const_iterator{};
    for (std::size_t index = 0; index < count; ++index) {
      if (dropped && drop != dropped->end() && *drop == ((std::uint64_t{segment} << 32) | index)) {
        ++drop;
        continue;
      }
      visit(plan->item(segment, index));
    }
  }
};

// Empty segments get no entry, so no task measures or writes nothing.
void add_plan(std::vector<Segment>& segments, const DecidedPlan& plan, const std::vector<std::uint64_t>* dropped) {
  for (std::size_t segment = 0; segment < plan.segment_count(); ++segment) {
    if (plan.segment_size(segment) == 0) continue;
    Segment& added = segments.emplace_back();
    added.plan = &plan;
    added.segment = segment;
    added.dropped = dropped;
  }
}

// Only totals are copied, so the frame's text begins with {"items":[] and everything after the ']'
// is appended after the items.
std::string write_reply(std::vector<Segment>& segments, const models::SyncPreview& totals, unsigned threads) {
  // The totals' part of the text: the plan's text without items, less its
  // opening `{"items":[]`.
  models::SyncPreview frame;
  frame.total_files_to_copy = totals.total_files_to_copy;
  frame.total_bytes_to_copy = totals.total_bytes_to_copy;
  frame.total_files_to_delete = totals.total_files_to_delete;
  frame.total_bytes_to_delete = totals.total_bytes_to_delete;
  std::string empty = models::to_json(frame);
  constexpr std::string_view kOpen = R"({"items":[)";

  engine::WorkPool pool(threads == 0 ? engine::WorkPool::default_threads() : threads);
  for (Segment& segment : segments) {
    // Each task writes only its own segment's fields, so tasks share nothing but read-only plans.
    pool.submit([&segment] {
      if (segment.file) {
        // The +1 is the comma written after each item.
        segment.length = models::to_json(*segment.file).size() + 1;
        segment.items = 1;
        return;
      }
      ItemWriter writer;
      segment.each([&](const PlannedItemParts& item) {
        segment.length += writer.length(item) + 1;
        ++segment.items;
      });
    });
  }
  pool.wait();
  std::size_t items_length = 0;
  // Prefix sums: with kOpen's 10 bytes and segment lengths 50 and 30, offsets are 10 and 60 and
  // items_length is 80.
  for (Segment& segment : segments) {
    segment.offset = kOpen.size() + items_length;
    items_length += segment.length;
  }
  // With no items the frame's own text is already the whole reply.
  if (items_length == 0) return empty;
  // Skips the opening and its ']', keeping the totals and closing brace.
  const std::string_view rest = std::string_view(empty).substr(kOpen.size() + 1);
  const std::size_t total = kOpen.size() + items_length + rest.size();

  // The text's pages are made on all threads before it is filled: made by
  // first writes on one thread, a large text costs a fault per page.
  std::string text;
  text.reserve(total);
  platform::prefer_large_pages(text.data(), total);
  // One task per 4 MiB slice; the last slice is cut to what remains.
  for (std::size_t from = 0; from < total; from += kPopulateSlice) {
    pool.submit([&text, from, total] { platform::populate_pages(text.data() + from, std::min(kPopulateSlice, total - from)); });
  }
  pool.wait();
  text.resize(total);
  char* const base = text.data();
  for (const Segment& segment : segments) {
    pool.submit([&segment, base] {
      char* out = base + segment.offset;
      if (segment.file) {
        const std::string item = models::to_json(*segment.file);
        out = put(out, item);
        *out++ = ',';
      } else {
        ItemWriter writer;
        segment.each([&](const PlannedItemParts& item) {
          out = writer.write(out, item);
          *out++ = ',';
        });
      }
      // A mismatch would overrun or leave a gap before the next segment's bytes.
      if (out != base + segment.offset + segment.length) throw std::logic_error("a preview's reply was mismeasured");
    });
  }
  pool.wait();
  put(base, kOpen);
  // items_length is above zero here, so the last item's trailing comma exists and becomes the
  // closing bracket.
  base[kOpen.size() + items_length - 1] = ']';
  put(base + kOpen.size() + items_length, rest);
  return text;
}

}  // namespace

std::string preview_reply_text(const DecidedPlan& plan, unsigned threads) {
  std::vector<Segment> segments;
  add_plan(segments, plan, nullptr);
  // A default-made plan has no frame, so zero totals come from an empty SyncPreview.
  if (plan.segment_count() == 0) return write_reply(segments, models::SyncPreview{}, threads);
  return write_reply(segments, plan.frame(), threads);
}

std::string preview_reply_text(const DecidedJob& job, unsigned threads) {
  std::vector<Segment> segments;
  for (const DecidedJob::Part& part : job.parts) {
    if (part.file) {
      // A file part is written whole through models::to_json; its plan stays null.
      segments.emplace_back().file = &*part.file;
    } else {
      // An empty dropped list is passed as null so each() skips the per-item check.
      add_plan(segments, part.folder, part.dropped.empty() ? nullptr : &part.dropped);
    }
  }
  return write_reply(segments, job.frame, threads);
}

}  // namespace kova::sync_engine
