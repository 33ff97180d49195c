// Profile files: one BackupProfile as indented JSON text. A save replaces the
// file atomically (a temporary file beside it, flushed, renamed into place),
// so a crash or a full disk never leaves a half-written profile behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/command_modules.h"
#include "commands/profile_names.h"
#include "commands/whole_file.h"
#include "engine/models_json.h"
#include "platform/files.h"
#include "platform/files_extra.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kova::commands {
namespace {

constexpr std::string_view kProfileExtension = ".kovajob";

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
  return folder.string();
}

// The default target: the profiles folder under the working folder, created
// on first use. A folder that cannot be created shows up as the write's error.
std::string default_profile_path(const models::BackupProfile& profile) {
  const std::string folder = platform::join_path(working_folder(), "profiles");
  (void)platform::create_directories(folder);
  return platform::join_path(folder, sanitize_profile_name(profile.name) + std::string(kProfileExtension));
}

// A temporary name in the target's own folder, so the final rename never
// crosses file systems; unique per process and per save.
std::string temporary_path_beside(const std::string& target) {
  static std::atomic<std::uint64_t> counter{0};
  const auto slash = target.find_last_of(platform::native_separator());
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return folder + ".kova_profile_" + std::to_string(platform::process_id()) + "_" +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

Reply save_profile_file(const Args& args, CommandEnv&) {
  const auto profile = args.required<models::BackupProfile>("profile");
  const auto custom_path = args.optional<std::string>("customPath");
  // A chosen path is used exactly as sent: no extension added, no folder made.
  const std::string target = custom_path ? *custom_path : default_profile_path(profile);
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

void register_profile_file_commands(CommandTable& table) {
  table.add({"save_profile_file", Runs::Sync, save_profile_file});
  table.add({"load_profile_file", Runs::Sync, load_profile_file});
}

}  // namespace kova::commands
