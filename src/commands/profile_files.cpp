// Profile files: one BackupProfile as indented JSON text. A save replaces the
// file atomically (a temporary file beside it, flushed, renamed into place),
// so a crash or a full disk never leaves a half-written profile behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "commands/command_modules.h"
#include "commands/profile_names.h"
#include "commands/whole_file.h"
#include "engine/models_json.h"
#include "platform/files.h"
#include "platform/file_stat.h"
#include "platform/files_extra.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kova::commands {
namespace {

constexpr std::string_view kProfileExtension = ".kovajob";
// The longest file name when the profiles folder cannot be asked (the save
// then fails on its own anyway).
constexpr std::size_t kFallbackNameLimit = 255;
// How many names that come out alike may each keep a file of their own.
constexpr int kMostSharedNames = 1000;

bool keeps_character(char32_t c) {
  if (c == '_' || c == '-') return true;
  if (unicode::is_alphabetic(c)) return true;
  using unicode::Category;
  const auto category = unicode::general_category(c);
  return category == Category::DecimalNumber || category == Category::LetterNumber ||
         category == Category::OtherNumber;
}

std::string working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return ".";
  return platform::path_to_text(folder);
}

// Who a file at a profile's default place belongs to.
enum class Holder { Nobody, ThisName, Another };

// Nobody when nothing is there (or the place cannot be looked at, which the
// write will then report); another name's when what is there is anything but
// a profile of this name.
Holder holder_of(const std::string& path, const std::string& name) {
  if (!platform::stat_path(path, /*follow_links=*/false)) return Holder::Nobody;
  auto content = read_whole_file(path);
  if (!content) return Holder::Another;
  const auto json = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    const auto stored = json.find("name");
    if (stored != json.end() && stored->is_string() && stored->get<std::string>() == name) return Holder::ThisName;
  }
  return Holder::Another;
}

// The default target: the profiles folder under the working folder, created
// on first use, and a file named after the profile. Sanitising makes some
// names alike ("Photos: daily", "Photos? daily") and a long name may pass the
// file system's limit, so the file name is shortened to fit the folder's
// longest name, and a file that holds another name's profile is never
// replaced: the first of "{name}", "{name} (2)", "{name} (3)", ... that is
// free or holds this very name is taken. A folder that cannot be created
// shows up as the write's error.
Result<std::string> default_profile_path(const models::BackupProfile& profile) {
  const std::string folder = platform::join_path(working_folder(), "profiles");
  (void)platform::create_directories(folder);
  std::size_t longest = kFallbackNameLimit;
  if (auto opened = platform::Directory::open(folder)) longest = opened->max_name_length();

  const std::string stem = sanitize_profile_name(profile.name);
  for (int n = 1; n <= kMostSharedNames; ++n) {
    const std::string suffix = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    const std::size_t room = suffix.size() + kProfileExtension.size();
    const std::string name = shorten_name(stem, longest > room ? longest - room : 0) + suffix +
                             std::string(kProfileExtension);
    std::string target = platform::join_path(folder, name);
    if (holder_of(target, profile.name) != Holder::Another) return target;
  }
  return fail("Too many other profiles have names like '" + profile.name + "'");
}

Reply save_profile_file(const Args& args, CommandEnv&) {
  const auto profile = args.required<models::BackupProfile>("profile");
  const auto custom_path = args.optional<std::string>("customPath");
  // A chosen path is used exactly as sent: no extension added, no folder made.
  std::string target;
  if (custom_path) {
    target = *custom_path;
  } else {
    auto place = default_profile_path(profile);
    if (!place) return Reply::error(place.error());
    target = std::move(*place);
  }
  const std::string text = models::to_json_indented(profile);
  if (auto written = platform::write_file_atomically(target, temporary_path_beside(target), text); !written) {
    return Reply::error(written.error().message());
  }
  return Reply::value(models::json_string(platform::lossy_utf8(target)));
}

Reply load_profile_file(const Args& args, CommandEnv&) {
  const auto file_path = args.required<std::string>("filePath");
  auto content = read_whole_file(file_path);
  if (!content) return Reply::error(content.error().message());
  if (!platform::is_valid_utf8(*content)) return Reply::error(kNotUtf8);
  auto profile = models::read_profile_text(*content);
  if (!profile) return Reply::error(profile.error());
  return Reply::value(models::to_json(*profile));
}

}  // namespace

std::string sanitize_profile_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    const std::int32_t c = unicode::decode_utf8(name, i);
    if (c >= 0 && keeps_character(static_cast<char32_t>(c))) {
      out.append(name.substr(start, i - start));
    } else {
      out.push_back('_');
    }
  }
  return out;
}

std::string shorten_name(std::string_view name, std::size_t limit) {
  // The longest run of whole code points that fits; the length of a start
  // grows with every code point, so no cut further on fits either.
  std::size_t fits = 0;
  std::size_t used = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t next = i + 1;
    while (next < name.size() && (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80) ++next;
    used += platform::name_length(name.substr(i, next - i));
    if (used > limit) break;
    fits = i = next;
  }
  return std::string(name.substr(0, unicode::last_character_boundary(name, fits)));
}

std::string temporary_path_beside(std::string_view target) {
  static std::atomic<std::uint64_t> counter{0};
  // A path the page sends may use '/' on Windows too.
  std::size_t folder_end = target.size();
  while (folder_end > 0 && !platform::is_separator(target[folder_end - 1])) --folder_end;
  return std::string(target.substr(0, folder_end)) + ".kova_profile_" +
         std::to_string(platform::process_id()) + "_" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

void register_profile_file_commands(CommandTable& table) {
  table.add({"save_profile_file", Runs::Sync, save_profile_file});
  table.add({"load_profile_file", Runs::Sync, load_profile_file});
}

}  // namespace kova::commands
