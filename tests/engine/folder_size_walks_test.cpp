/*
 * Tests FolderSizeWalks, which sizes the folders of each submitted request on worker threads. It
 * calls a per-folder callback as each size is known and a final callback with every size in
 * request order. submit routes both callbacks into a shared Seen record. Gate uses the slice hook
 * to hold one folder's walk at its first slice, so a test can queue a newer request while that
 * walk is running. The tests check that each figure matches calculate_dir_size, that newer
 * requests are scheduled first, that a repeated folder joins its running walk, and that destroying
 * the walks releases every request's callbacks.
 */
#include "engine/folder_size_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/folder_tree.h"
#include "support/temp_tree.h"
#include "support/test_files.h"

namespace kova::scanner {
namespace {

using kova::testing::joined;
using kova::testing::LinkKind;
using kova::testing::make_empty_files;
using kova::testing::make_symlink;
using kova::testing::TempTree;
using models::FolderSize;

// What one request saw: each size in the order handed over, then the whole.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> each;  // paths, in order
  std::vector<FolderSize> sizes;
  std::promise<std::vector<FolderSize>> done;
  // Set when a per-folder size arrives after the final callback has run; the tests expect it to
  // stay false.
  bool each_after_done = false;
  bool finished = false;
};

// Both callbacks capture the shared_ptr to Seen, so Seen lives as long as the walks keep those
// callbacks. order, guarded by order_mutex, collects paths across several requests to show their
// relative order.
void submit(FolderSizeWalks& walks, std::vector<std::string> paths, const std::shared_ptr<Seen>& seen,
            std::vector<std::string>* order = nullptr, std::mutex* order_mutex = nullptr) {
  walks.submit(
      std::move(paths),
      [seen, order, order_mutex](const FolderSize& size) {
        {
          std::lock_guard lock(seen->mutex);
          if (seen->finished) seen->each_after_done = true;
          seen->each.push_back(size.path);
          seen->sizes.push_back(size);
        }
        if (order != nullptr) {
          std::lock_guard lock(*order_mutex);
          order->push_back(size.path);
        }
      },
      [seen](std::vector<FolderSize> all) {
        {
          std::lock_guard lock(seen->mutex);
          // finished is set under the same mutex the per-folder callback takes, so any later
          // per-folder call is caught. The promise is fulfilled outside the lock.
          seen->finished = true;
        }
        seen->done.set_value(std::move(all));
      });
}

// Holds the walk of one path before its first slice until released.
class Gate {
 public:
  explicit Gate(std::string path) : path_(std::move(path)) {}
  // Only the first call for the gated path waits, because passed_ lets later slices of that walk
  // run freely. The unused second parameter lets a Gate serve directly as a slice hook.
  void operator()(const std::string& path, bool /*starts_walk*/ = true) {
    std::unique_lock lock(mutex_);
    if (path != path_ || passed_) return;
    reached_ = true;
    // reached_ is announced before blocking, so wait_reached returns while the walking thread is
    // held here.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    passed_ = true;
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
  bool passed_ = false;
};

TEST(FolderSizeWalks, EachSizeIsTheFolderWalkAndTheWholeComesInOrderAfterTheLast) {
  TempTree tree;
  tree.file("a/one.txt", "1");
  tree.file("a/deep/two.txt", std::string(2000, '2'));
  tree.file("b/three.txt", std::string(3, '3'));
  tree.file("plain.txt", "a file is not a folder");
  make_empty_files(tree.path("many"), 9000, "f");  // more than one slice
  tree.file("many/last.bin", std::string(10, 'x'));
  const std::vector<std::string> paths = {
      tree.text("a"),         tree.text("b"),
      tree.text("many"),      tree.text("missing"),
      tree.text("plain.txt"),
      tree.text("a"),  // twice in one request: one walk, both places filled
      joined(tree.str(), "")};

  // The same request is run with one thread and with three; results must not depend on the thread
  // count.
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    FolderSizeWalks walks(threads);
    auto seen = std::make_shared<Seen>();
    submit(walks, paths, seen);
    const auto all = seen->done.get_future().get();
    ASSERT_EQ(all.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(all[i].path, paths[i]);
      EXPECT_EQ(all[i].size, calculate_dir_size(paths[i])) << paths[i];
    }
    // a holds one.txt (1 byte) and deep/two.txt (2000 bytes): 2001 bytes, shown as "2.0 KB".
    EXPECT_EQ(all[0].size, 2001u);
    EXPECT_EQ(all[0].formatted_size, "2.0 KB");
    // many holds 9000 empty files plus last.bin, so it totals 10 bytes.
    EXPECT_EQ(all[2].size, 10u);
    EXPECT_EQ(all[3].formatted_size, "0 B");
    EXPECT_EQ(all[4].size, 0u);
    EXPECT_EQ(all[5].size, 2001u);
    // The root is a 2001 + b 3 + many 10 + plain.txt 22 ("a file is not a folder" is 22
    // characters).
    EXPECT_EQ(all[6].size, 2001u + 3u + 10u + 22u);
    std::lock_guard lock(seen->mutex);
    // Each of the seven places, the repeated a included, is handed over once.
    EXPECT_EQ(seen->each.size(), paths.size());
    EXPECT_FALSE(seen->each_after_done);
  }
}

TEST(FolderSizeWalks, ALinkToAFolderIsWalkedAsItsTarget) {
  TempTree tree;
  tree.file("a/one.txt", "1");
  tree.file("a/deep/two.txt", std::string(2000, '2'));
  if (!make_symlink(tree.path("a"), tree.path("link-to-a"), LinkKind::Folder)) {
    ASSERT_TRUE(kova::testing::kWindows) << "this system made no link";
    GTEST_SKIP() << "this system made no link (Wine's CreateSymbolicLinkW reports success and makes none); "
                    "a link's kind is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag";
  }
  FolderSizeWalks walks(2);
  auto seen = std::make_shared<Seen>();
  submit(walks, {tree.text("link-to-a")}, seen);
  const auto all = seen->done.get_future().get();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].size, 2001u);
  EXPECT_EQ(all[0].size, calculate_dir_size(tree.text("link-to-a")));
}

TEST(FolderSizeWalks, AnEmptyRequestIsDoneAtOnce) {
  FolderSizeWalks walks(1);
  auto seen = std::make_shared<Seen>();
  submit(walks, {}, seen);
  EXPECT_TRUE(seen->done.get_future().get().empty());
}

TEST(FolderSizeWalks, TheNewestRequestGoesFirstAndALongWalkWaits) {
  TempTree tree;
  make_empty_files(tree.path("long"), 10'000, "f");  // more than two slices
  tree.file("early/e.txt", "e");
  tree.file("new1/n.txt", "nn");
  tree.file("new2/n.txt", "nnn");
  const auto p = [&](const char* name) { return tree.text(name); };

  FolderSizeWalks walks(1);
  Gate gate(p("long"));
  // std::ref lets the hook reach this Gate's state rather than a copy of it.
  walks.set_slice_hook(std::ref(gate));
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto first = std::make_shared<Seen>();
  auto second = std::make_shared<Seen>();
  submit(walks, {p("long"), p("early")}, first, &order, &order_mutex);
  // With one thread, long's walk is now held before its first slice, and early is still queued
  // behind it.
  gate.wait_reached();  // the one thread is about to walk the long folder
  submit(walks, {p("new1"), p("new2")}, second, &order, &order_mutex);
  gate.open();
  // The newer request is awaited first; it must finish even though the older one is still pending.
  second->done.get_future().get();
  first->done.get_future().get();
  // The long walk's first slice ran; then the newer request went ahead of its
  // rest and of the older request's second folder.
  EXPECT_EQ(order, (std::vector<std::string>{p("new1"), p("new2"), p("long"), p("early")}));
}

TEST(FolderSizeWalks, AFolderAskedForAgainJoinsItsRunningWalk) {
  TempTree tree;
  tree.file("shared/s.txt", std::string(50, 's'));
  tree.file("other/o.txt", "o");
  const std::string shared = tree.text("shared");

  FolderSizeWalks walks(1);
  Gate gate(shared);
  std::mutex slices_mutex;
  std::vector<std::string> walks_started;
  // Only slices that start a walk are recorded. The count at the end shows the shared folder was
  // walked once although two requests asked for it.
  walks.set_slice_hook([&](const std::string& path, bool starts_walk) {
    if (starts_walk) {
      std::lock_guard lock(slices_mutex);
      walks_started.push_back(path);
    }
    gate(path);
  });
  auto first = std::make_shared<Seen>();
  auto second = std::make_shared<Seen>();
  submit(walks, {shared}, first);
  gate.wait_reached();
  submit(walks, {tree.text("other"), shared}, second);
  gate.open();
  const auto a = first->done.get_future().get();
  const auto b = second->done.get_future().get();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].size, 50u);
  // The second request's copy of shared comes from the walk that was already running.
  EXPECT_EQ(b[1].size, 50u);
  EXPECT_EQ(b[0].size, 1u);
  std::lock_guard lock(slices_mutex);
  EXPECT_EQ(std::count(walks_started.begin(), walks_started.end(), shared), 1);
}

TEST(FolderSizeWalks, EndingTheWalksReleasesEveryRequestWithoutWaitingForIt) {
  TempTree tree;
  tree.file("held/h.txt", "h");
  tree.file("queued/q.txt", "q");
  const std::string held = tree.text("held");
  // The hook captures the Gate through a shared_ptr, so the Gate lives as long as any copy of the
  // hook.
  auto gate = std::make_shared<Gate>(held);
  auto started = std::make_shared<Seen>();
  auto queued = std::make_shared<Seen>();
  std::weak_ptr<Seen> watched_started = started;
  std::weak_ptr<Seen> watched_queued = queued;
  {
    FolderSizeWalks walks(1);
    walks.set_slice_hook([gate](const std::string& path, bool) { (*gate)(path); });
    submit(walks, {tree.text("queued")}, queued);
    submit(walks, {held}, started);  // newer: walked first, held at its first slice
    gate->wait_reached();
    started.reset();  // only the requests' callbacks hold them now
    queued.reset();
    gate->open();
    // The walks end here, whether or not the last slice finished its folder.
  }
  // Expired pointers mean the walks' destructor dropped both requests' callbacks, whether or not
  // their final callbacks ever ran.
  EXPECT_TRUE(watched_started.expired());
  EXPECT_TRUE(watched_queued.expired());
}

}  // namespace
}  // namespace kova::scanner
