/*
 * Keeps an old file as a stamped version in a versions folder made beneath a home folder, and can
 * undo that again. A version's name is the file name, cut to fit the folder's name limit, followed
 * by ".{seconds}_{micros}[_{retry}].bak"; the retry count rises until no entry already has that
 * name. keep_version_in either hard-links the file there and leaves it in place, or moves it
 * there. restore_version and drop_version use the recorded name and way to put things back.
 */
#include "engine/file_versions.h"

#include <cstdio>
#include <string_view>

#include "platform/paths.h"

namespace kova::sync_engine {

std::string version_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  long long seconds = 0;
  long long micros = 0;
  // A time before the epoch leaves both parts at zero and gives "0_000000". For 1.5 s after the
  // epoch, seconds is 1 and micros is 500000, which gives "1_500000".
  if (since_epoch.count() >= 0) {
    const auto whole = duration_cast<std::chrono::seconds>(since_epoch);
    seconds = whole.count();
    micros = duration_cast<nanoseconds>(since_epoch - whole).count() / 1000;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld_%06lld", seconds, micros);
  return buffer;
}

namespace {

// The longest start of text whose length, as the file system counts a name
// (bytes on Linux, UTF-16 units on Windows), fits in `limit`, without
// splitting a UTF-8 character (bytes that are not UTF-8 are cut where they
// fall).
std::string_view fitting_start(std::string_view text, std::size_t limit) {
  // Whole names that already fit are returned without the per-character walk.
  if (platform::name_length(text) <= limit) return text;
  const bool utf8 = platform::is_valid_utf8(text);
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i + 1;
    if (utf8) {
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    }
    used += platform::name_length(text.substr(i, next - i));
    // The character that would overflow is left out, because i still points at its start.
    if (used > limit) break;
    i = next;
  }
  return text.substr(0, i);
}

}  // namespace

std::string version_file_name(const std::string& file_name, const std::string& stamp, std::uint64_t retry,
                              std::size_t max_length) {
  std::string suffix(1, '.');
  suffix.append(stamp);
  if (retry != 0) suffix.append("_").append(std::to_string(retry));
  suffix.append(".bak");
  // With max_length 255 and the suffix ".1_500000.bak" (13 units), 242 are left for the name. A
  // suffix at or beyond the limit leaves no room, and the name is then the suffix alone.
  const std::size_t room = max_length > suffix.size() ? max_length - suffix.size() : 0;
  std::string name(fitting_start(file_name, room));
  name += suffix;
  return name;
}

Result<KeptVersion, platform::OsError> keep_version(const platform::Directory& folder, const std::string& name,
                                                    std::chrono::system_clock::time_point now) {
  // The versions folder is made beneath the file's own folder, and the file is moved, never
  // linked.
  return keep_version_in(folder, {}, folder, name, now, VersionWay::Move);
}

namespace {

// A link refused for what the file system is (no hard links, too many of
// them, a policy against linking) rather than for what stands at either name:
// the old file is then moved instead.
bool no_hard_links(const platform::OsError& error) {
  return !error.is_not_found() && !error.is(platform::ErrorKind::AlreadyExists) &&
         !error.is(platform::ErrorKind::LinkInTheWay) && !error.is_disk_full();
}

}  // namespace

Result<KeptVersion, platform::OsError> keep_version_in(const platform::Directory& home, std::string_view below,
                                                       const platform::Directory& folder, const std::string& name,
                                                       std::chrono::system_clock::time_point now, VersionWay way) {
  std::string relative(kVersionsFolderName);
  if (!below.empty()) relative.append(1, '/').append(below);
  auto versions = home.make_beneath(relative);
  if (!versions) return Err{versions.error()};

  const std::string stamp = version_stamp(now);
  const std::size_t max_length = versions->max_name_length();
  std::uint64_t retry = 0;
  std::string candidate = version_file_name(name, stamp, retry, max_length);
  // Versions stamped within the same microsecond get distinct names through the retry number.
  while (versions->stat(candidate, false).ok()) {
    ++retry;
    candidate = version_file_name(name, stamp, retry, max_length);
  }
  if (way == VersionWay::LinkFirst) {
    auto linked = folder.link(name, *versions, candidate);
    if (linked) return KeptVersion{std::move(*versions), std::move(candidate), true};
    // Errors about the names or a full disk are returned; only a refusal by the file system falls
    // back to moving.
    if (!no_hard_links(linked.error())) return Err{linked.error()};
  }
  if (auto moved = folder.rename(name, *versions, candidate); !moved) return Err{moved.error()};
  return KeptVersion{std::move(*versions), std::move(candidate), false};
}

void restore_version(const KeptVersion& version, const platform::Directory& folder, const std::string& name) {
  (void)version.versions.rename(version.name, folder, name);
}

void drop_version(const KeptVersion& version, const platform::Directory& folder, const std::string& name) {
  // A linked version still has the original at its name, so removing the link is enough; a moved
  // one has to be moved back.
  if (version.linked) {
    (void)version.versions.remove_file(version.name);
  } else {
    restore_version(version, folder, name);
  }
}

}  // namespace kova::sync_engine
