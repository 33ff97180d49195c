// The parts of the test platform that need no system call of their own.
#include "support/test_platform.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace kova::testing {

std::string native(std::string_view slashed) {
  std::string text(slashed);
  if constexpr (kWindows) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  return text;
}

std::string joined(std::string_view root, std::string_view slashed) {
  std::string text(root);
  // A root ending in '/' also counts as ending in a separator on Windows, so joined("C:/r/",
  // "a/b") gives "C:/r/a\b" and joined("C:\r", "a/b") gives "C:\r\a\b".
  const bool ends_in_separator = !text.empty() && (text.back() == '/' || text.back() == kSeparator);
  if (!ends_in_separator) text.push_back(kSeparator);
  return text + native(slashed);
}

std::string absolute(std::string_view slashed) {
  // On Windows "/data/x" becomes "C:\data\x", and the return below it is not reached.
  if constexpr (kWindows) return "C:" + native(slashed);
  return std::string(slashed);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The check comes after close, so a failure while flushing the last bytes throws too, not only a
  // failed open or write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + utf8_of(path));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open gives an empty range, which is how an unreadable file reads as
  // empty text.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    // When no '\n' is left, end is npos and substr clamps the length to the rest. So "a\nb" gives
    // "a" and "b", and "a\n" gives only "a".
    lines.emplace_back(text.substr(start, end - start));
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

std::string why_no_link() {
  return running_under_wine() ? "Wine's CreateSymbolicLinkW reports success and makes no link"
                              : "this system refuses to make links here";
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

bool links_work(const std::filesystem::path& folder) {
  // The static is computed only on the first call, in that call's folder. Later calls return the
  // same answer whatever folder they pass.
  static const bool works = [&] {
    const auto target = folder / "kova-link-probe-target";
    const auto link = folder / "kova-link-probe";
    write_file(target, "probe");
    // The target is a bare file name, resolved against the link's own folder. The link counts only
    // when reading through it gives back the probe text.
    const bool made = make_symlink(target.filename(), link) && read_file(link) == "probe";
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::remove(target, ignored);
    return made;
  }();
  return works;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(environment(name_)) {
  set_environment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment() { set_environment(name_, previous_); }

// Lines are cut from buffer_, which is refilled one block at a time. For output "ab\ncd" with no
// final newline, calls return "ab", then "cd", then nothing.
std::optional<std::string> ChildProcess::read_line() {
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (output_ended_) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
    std::string block = read_block();
    if (block.empty()) {
      output_ended_ = true;
    } else {
      buffer_ += block;
    }
  }
}

// Drains blocks until the end of the output and returns them together with whatever read_line had
// already buffered.
std::string ChildProcess::read_rest() {
  while (!output_ended_) {
    std::string block = read_block();
    if (block.empty()) {
      output_ended_ = true;
    } else {
      buffer_ += block;
    }
  }
  return std::exchange(buffer_, {});
}

std::filesystem::path long_form(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& text = path.native();
  // Only a drive's absolute path; "\\?\" and shares are left as they are.
  if (text.size() < 3 || text[1] != L':' || text[2] != L'\\') return path;
  // For example "C:\a\b" becomes "\\?\C:\a\b". A relative path, or "C:a", fails the check above
  // and comes back unchanged.
  return std::filesystem::path(L"\\\\?\\" + text);
#else
  return path;
#endif
}

}  // namespace kova::testing
