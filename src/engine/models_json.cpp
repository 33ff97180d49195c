/*
 * Turns the backup models into compact JSON text, and reads a backup profile back either from raw
 * JSON text or from an already parsed nlohmann::json value. The writers all append to one
 * std::string. CompactObject emits the keys and separators, append_string quotes and escapes text
 * (it replaces invalid UTF-8 first), and number_text renders floats in shortest round-trip form or
 * as null. Profile reading accepts an object keyed by field name or a positional array. Both forms
 * use the same field table (kFieldNames, FieldIndex, kind_of) and the same ProfileDraft
 * bookkeeping for defaults and required fields. Error texts are built by invalid_type,
 * unknown_variant and describe_unexpected, so the text reader and the parsed-value reader word
 * their problems alike.
 */
#include "engine/models_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include "engine/json_text_reader.h"
#include "platform/memory.h"
#include "platform/paths.h"

namespace kova::models {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Values

// The bytes a JSON string cannot hold as they are: the quotation mark, the
// backslash and the controls below U+0020.
constexpr std::array<bool, 256> kNeedsEscape = [] {
  // The table starts zero-filled, so every byte not set below, including 0x7F and all bytes from
  // 0x80 up, is copied as it is by the escaping writers.
  std::array<bool, 256> table{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) table[byte] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Writes the escape of one byte that needs one (a backslash, then "n",
// "u001f", ...) at `out`; returns the end of what it wrote (at most 6 bytes).
char* put_escape(char* out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  switch (byte) {
    case '"':
      *out++ = '"';
      break;
    case '\\':
      *out++ = '\\';
      break;
    case '\b':
      *out++ = 'b';
      break;
    case '\t':
      *out++ = 't';
      break;
    case '\n':
      *out++ = 'n';
      break;
    case '\f':
      *out++ = 'f';
      break;
    case '\r':
      *out++ = 'r';
      break;
    default:
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[byte >> 4];
      *out++ = kHex[byte & 0x0F];
  }
  return out;
}

void append_escape(std::string& out, unsigned char byte) {
  // Six bytes is the longest escape put_escape writes (backslash, u, four hex digits), so this
  // buffer is exactly large enough.
  char code[6];
  out.append(code, static_cast<std::size_t>(put_escape(code, byte) - code));
}

// Eight bytes at a time: whether any of them needs an escape (a control
// below U+0020, the quotation mark, the backslash), or, with non_ascii, is
// not ASCII. Exact for the question "any?", which is all it is asked.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Subtracting one from every byte borrows into a byte's high bit only when that byte was zero or a
// lower byte already borrowed, and "& ~word" drops bytes whose high bit was set to begin with; so
// the result is nonzero exactly when some byte is zero.
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

constexpr bool needs_look(std::uint64_t word, bool non_ascii) {
  // The same borrow trick with 0x20 flags a byte below 0x20. XOR with a repeated quote or
  // backslash turns matching bytes into zero, which zero_bytes then detects; for example a word
  // holding ab"cdefg gives a nonzero quote term.
  const std::uint64_t control = (word - kOnes * 0x20) & ~word & kHighs;
  const std::uint64_t quote = zero_bytes(word ^ (kOnes * '"'));
  const std::uint64_t backslash = zero_bytes(word ^ (kOnes * '\\'));
  return (control | quote | backslash | (non_ascii ? word & kHighs : 0)) != 0;
}

// The first byte from `from` on that needs an escape or, with non_ascii, is
// not ASCII; end when there is none.
const char* next_to_look_at(const char* from, const char* end, bool non_ascii) {
  // memcpy loads eight bytes with no alignment requirement. A clean word is skipped whole; a
  // flagged word stops the scan, and the byte loop below then finds the exact byte inside it.
  while (end - from >= 8) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    if (needs_look(word, non_ascii)) break;
    from += 8;
  }
  // This loop also covers the last zero to seven bytes, which are too few for a word.
  for (; from != end; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    if (kNeedsEscape[byte] || (non_ascii && byte >= 0x80)) return from;
  }
  return end;
}

// Copies each run of bytes that needs no escape at once; almost every text
// is one such run.
void append_escaped(std::string& out, std::string_view text) {
  // run marks the start of the bytes not yet copied. Each byte found flushes the run before it,
  // writes its escape and starts a new run after it; for example a"b appends "a", then the
  // two-byte escape of the quote, then "b".
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = next_to_look_at(run, end, false); p != end; p = next_to_look_at(p, end, false)) {
    out.append(run, static_cast<std::size_t>(p - run));
    append_escape(out, static_cast<unsigned char>(*p));
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
}

// Paths from the file system may hold bytes that are not UTF-8; the page must
// still get valid JSON, so such text is written with replacement characters.
// The plain ASCII start of a text, which is often all of it, needs neither
// an escape nor the UTF-8 check.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* const end = text.data() + text.size();
  // plain_end is the first byte that is either non-ASCII or needs an escape; when there is none,
  // the whole text is copied unchanged.
  const char* const plain_end = next_to_look_at(text.data(), end, true);
  if (plain_end == end) {
    out.append(text);
  } else if (platform::is_valid_utf8(text)) {
    out.append(text.data(), static_cast<std::size_t>(plain_end - text.data()));
    append_escaped(out, std::string_view(plain_end, static_cast<std::size_t>(end - plain_end)));
  } else {
    // Invalid text is converted as a whole into a new string before escaping, so the already
    // scanned prefix is not reused.
    append_escaped(out, platform::lossy_utf8(text));
  }
  out.push_back('"');
}

// Computes the body length (without quotes) that write_escaped produces for the same text, which
// must already be valid UTF-8.
std::size_t escaped_length(std::string_view text) {
  static constexpr std::array<std::uint8_t, 256> kExtra = [] {
    std::array<std::uint8_t, 256> extra{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) extra[byte] = 5;  // \u00xx
    for (const char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) extra[static_cast<unsigned char>(c)] = 1;
    return extra;
  }();
  std::size_t length = text.size();
  const char* const end = text.data() + text.size();
  // Starting the next search at p + 1 steps past the byte just counted.
  for (const char* p = next_to_look_at(text.data(), end, false); p != end; p = next_to_look_at(p + 1, end, false))
    length += kExtra[static_cast<unsigned char>(*p)];
  return length;
}

// Writes into a caller buffer that must already hold escaped_length(text) bytes, since nothing
// here checks its bounds; returns the end of what it wrote.
char* write_escaped(char* out, std::string_view text) {
  const char* run = text.data();
  const char* const end = run + text.size();
  for (const char* p = next_to_look_at(run, end, false); p != end; p = next_to_look_at(p, end, false)) {
    // std::copy returns the end of the copied run, which is where put_escape writes the escape.
    out = put_escape(std::copy(run, p, out), static_cast<unsigned char>(*p));
    run = ++p;
  }
  return std::copy(run, end, out);
}

// Shortest round-trip digits laid out in plain decimal notation while the
// decimal point stays within `max_integer_digits` of the first digit and the
// value is not smaller than 10^(min_exponent); beyond that "1.5e20" /
// "1e-7" (no '+', no leading zeros in the exponent), which every JSON
// reader accepts. Ordinary values of the float fields never get that far.
template <typename Float>
std::string shortest_finite(Float value) {
  static_assert(std::is_floating_point_v<Float>);
  constexpr int kMaxIntegerDigits = std::is_same_v<Float, float> ? 13 : 16;
  constexpr int kMinExponent = std::is_same_v<Float, float> ? -6 : -5;

  char buffer[64];
  // to_chars in scientific format with no precision gives the shortest digits that round-trip; for
  // example 123.45 gives "1.2345e+02". 64 bytes is ample for a float or a double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  std::size_t i = 0;
  if (scientific[i] == '-') {
    out.push_back('-');
    ++i;
  }
  std::string digits;
  // Collects the mantissa digits without the point, for example "12345".
  for (; i < scientific.size() && scientific[i] != 'e'; ++i) {
    if (scientific[i] != '.') digits.push_back(scientific[i]);
  }
  int exponent = 0;
  ++i;  // 'e'
  // The exponent text looks like "+02" or "-05"; the sign is stripped before from_chars and
  // applied again afterwards.
  const bool negative_exponent = i < scientific.size() && scientific[i] == '-';
  if (i < scientific.size() && (scientific[i] == '-' || scientific[i] == '+')) ++i;
  std::from_chars(scientific.data() + i, scientific.data() + scientific.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  const int length = static_cast<int>(digits.size());
  // For 1.2345e+02 the exponent is 2, so point is 3 and the plain form has three digits before the
  // decimal point.
  const int point = exponent + 1;  // digits before the decimal point
  // All digits fall before the point: zeros are padded and ".0" keeps the text a float; for
  // example 1e+02 becomes "100.0".
  if (length <= point && point <= kMaxIntegerDigits) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= kMaxIntegerDigits) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (kMinExponent < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // A single digit omits the point, so 1e-07 becomes "1e-7". std::to_string writes the exponent
    // with no '+' and no leading zeros.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  }
  return out;
}

template <typename Float>
std::string number_text(Float value) {
  // JSON has no NaN or infinity, so such values are written as null.
  if (!std::isfinite(value)) return "null";
  return shortest_finite(value);
}

void append_u64(std::string& out, std::uint64_t value) {
  // 24 bytes exceeds the 20 digits of the largest std::uint64_t.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_string_list(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_string(out, texts[i]);
  }
  out.push_back(']');
}

// Writes the members of one compact object in the order they are added.
class CompactObject {
 public:
  // The constructor writes '{' and the destructor writes '}', so the closing brace lands where the
  // object is destroyed; early returns still close it, and anything appended to out meanwhile ends
  // up inside the braces. Copying is deleted so that no brace is written twice.
  explicit CompactObject(std::string& out) : out_(out) { out_.push_back('{'); }
  CompactObject(const CompactObject&) = delete;
  CompactObject& operator=(const CompactObject&) = delete;
  ~CompactObject() { out_.push_back('}'); }

  // Field names are plain identifiers: nothing in them needs an escape.
  std::string& key(std::string_view name) {
    // The first member gets only its opening quote and later members get a comma first. The
    // returned string lets the caller append exactly one value right after the colon; appending
    // none, or two, breaks the JSON.
    out_.append(first_ ? "\"" : ",\"", first_ ? 1 : 2);
    first_ = false;
    out_.append(name);
    out_.append("\":", 2);
    return out_;
  }
  void text(std::string_view name, std::string_view value) { append_string(key(name), value); }
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    if (value) {
      text(name, *value);
    } else {
      // An absent optional is written as null rather than left out, so the key is always present.
      key(name) += "null";
    }
  }
  void u64(std::string_view name, std::uint64_t value) { append_u64(key(name), value); }
  void boolean(std::string_view name, bool value) { append_bool(key(name), value); }
  // json_text is written verbatim, so it must already be valid JSON, such as json_number's output.
  void raw(std::string_view name, std::string_view json_text) { key(name) += json_text; }
  void texts(std::string_view name, const std::vector<std::string>& values) {
    append_string_list(key(name), values);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Children are written by nested calls into the same string, so the recursion goes as deep as the
// tree does. An early return still gets its '}' from the CompactObject destructor.
void append_tree_node(std::string& out, const TreeNode& node) {
  CompactObject object(out);
  object.text("name", node.name);
  object.text("path", node.path);
  object.boolean("is_dir", node.is_dir);
  object.u64("size", node.size);
  object.text("formatted_size", node.formatted_size);
  std::string& children = object.key("children");
  // No children list is written as null rather than [], so an empty list and an absent one stay
  // distinct.
  if (!node.children) {
    children += "null";
    return;
  }
  children.push_back('[');
  for (std::size_t i = 0; i < node.children->size(); ++i) {
    if (i != 0) children.push_back(',');
    append_tree_node(children, (*node.children)[i]);
  }
  children.push_back(']');
}

template <typename Record>
std::string written(const Record& record) {
  std::string out;
  append_json(out, record);
  return out;
}

// A generic parsed value, written without recursion so that no nesting depth
// can exhaust the stack.
void append_value(std::string& out, const json& root) {
  // Open pairs a container with the iterator to its next child. Each pass first writes current: a
  // scalar completely, or a container's opening bracket plus a push. It then advances the top
  // container: it closes and pops the container when it is exhausted, or writes a comma and, for
  // objects, the key, then makes the child current. Tracing [1,[2]]: '[' push, 1, ',', '[' push,
  // 2, ']' pop, ']' pop, empty stack, return.
  struct Open {
    const json* container;
    json::const_iterator next;
  };
  std::vector<Open> open;
  const json* current = &root;
  while (true) {
    if (current != nullptr) {
      switch (current->type()) {
        case json::value_t::object:
          out.push_back('{');
          open.push_back({current, current->cbegin()});
          break;
        case json::value_t::array:
          out.push_back('[');
          open.push_back({current, current->cbegin()});
          break;
        case json::value_t::string:
          append_string(out, current->get_ref<const std::string&>());
          break;
        case json::value_t::boolean:
          append_bool(out, current->get<bool>());
          break;
        case json::value_t::number_unsigned:
          append_u64(out, current->get<std::uint64_t>());
          break;
        case json::value_t::number_integer:
          out += std::to_string(current->get<std::int64_t>());
          break;
        case json::value_t::number_float:
          out += number_text(current->get<double>());
          break;
        case json::value_t::binary: {
          // Raw bytes have no JSON form of their own; a list of byte values is
          // the plainest faithful one.
          const auto& bytes = current->get_binary();
          out.push_back('[');
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) out.push_back(',');
            append_u64(out, bytes[i]);
          }
          out.push_back(']');
          break;
        }
        case json::value_t::null:
        case json::value_t::discarded:
          out += "null";
          break;
      }
      // Clearing current makes the next pass only advance the stack.
      current = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    const bool is_object = top.container->is_object();
    if (top.next == top.container->cend()) {
      out.push_back(is_object ? '}' : ']');
      open.pop_back();
      continue;
    }
    // next differs from cbegin only once a child has been written, so the comma goes between
    // children and never before the first.
    if (top.next != top.container->cbegin()) out.push_back(',');
    if (is_object) {
      // Object keys are quoted and escaped exactly like string values.
      append_string(out, top.next.key());
      out.push_back(':');
    }
    current = &*top.next;
    ++top.next;
  }
}

// A text quoted for a message the way a debugger shows a string: quotation
// marks, backslash escapes for the usual controls, \u{..} for the others.
std::string debug_quoted(std::string_view raw) {
  // The text is converted before quoting, as append_string does for invalid UTF-8, so the quoted
  // result is built from the converted bytes.
  const std::string text = platform::lossy_utf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    std::uint32_t control = 0x110000;
    if (byte < 0x20 || byte == 0x7F) {
      control = byte;
    } else if (byte == 0xC2 && i + 1 < text.size()) {
      // C1 controls U+0080..U+009F are encoded C2 80..C2 9F.
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (second >= 0x80 && second <= 0x9F) {
        control = second;
        ++i;
      }
    }
    if (control != 0x110000) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(control));
      out += buffer;
    } else {
      out.push_back(text[i]);
    }
  }
  out.push_back('"');
  return out;
}

// ---------------------------------------------------------------------------
// Reading a profile

// The fields in declared order, which is also the order of the array form and
// of the missing-field check; the first five have no default.
constexpr std::size_t kFieldCount = 13;
// The required fields are the first five names: id, name, sources, destination and mode.
constexpr std::size_t kRequiredFields = 5;
// kFieldNames, FieldIndex and the positional array form must keep the same order. The count 13 is
// also written out in the "13 elements" error messages below.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id",         "name",          "sources",     "destination", "mode",           "missing_policy",
    "exclusions", "keep_versions", "verify_copy", "auto_eject",  "shutdown_after", "log_level",
    "log_path"};

enum FieldIndex : std::size_t {
  kId,
  kName,
  kSources,
  kDestination,
  kMode,
  kMissingPolicy,
  kExclusions,
  kKeepVersions,
  kVerifyCopy,
  kAutoEject,
  kShutdownAfter,
  kLogLevel,
  kLogPath
};

enum class FieldKind { Text, TextList, Flag, Variant };

// kind_of decides which reader and which accessor a field uses. The accessors are valid only for
// their own kind: text_field returns log_path for any index it does not name, so passing it a
// non-text field would overwrite log_path.
FieldKind kind_of(std::size_t field) {
  switch (field) {
    case kSources:
    case kExclusions:
      return FieldKind::TextList;
    case kMode:
    case kMissingPolicy:
      return FieldKind::Variant;
    case kKeepVersions:
    case kVerifyCopy:
    case kAutoEject:
    case kShutdownAfter:
      return FieldKind::Flag;
    default:
      return FieldKind::Text;
  }
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == key) return i;
  }
  return std::nullopt;
}

std::string& text_field(BackupProfile& profile, std::size_t field) {
  switch (field) {
    case kId:
      return profile.id;
    case kName:
      return profile.name;
    case kDestination:
      return profile.destination;
    case kLogLevel:
      return profile.log_level;
    default:
      return profile.log_path;
  }
}

std::vector<std::string>& list_field(BackupProfile& profile, std::size_t field) {
  // Any field other than kSources maps to exclusions.
  return field == kSources ? profile.sources : profile.exclusions;
}

bool& flag_field(BackupProfile& profile, std::size_t field) {
  switch (field) {
    case kKeepVersions:
      return profile.keep_versions;
    case kVerifyCopy:
      return profile.verify_copy;
    case kAutoEject:
      return profile.auto_eject;
    default:
      // As in text_field, every index not named falls back, here to shutdown_after.
      return profile.shutdown_after;
  }
}

struct Variants {
  // There are always three slots; count says how many of them hold names, so kPolicies, with count
  // 2, never compares its third slot.
  std::array<std::string_view, 3> names;
  std::size_t count;
  std::string_view expected;  // the list named in "unknown variant" messages
};

constexpr Variants kSyncModes{
    {"SafeBackup", "ExactMirror", "TwoWaySync"}, 3, "one of `SafeBackup`, `ExactMirror`, `TwoWaySync`"};
constexpr Variants kPolicies{
    {"RestoreToDestination", "DeleteFromSource", ""}, 2, "`RestoreToDestination` or `DeleteFromSource`"};

// The variant fields: which names each accepts, and where the chosen one goes.
const Variants& variants_of(std::size_t field) { return field == kMode ? kSyncModes : kPolicies; }

void set_variant(BackupProfile& profile, std::size_t field, std::size_t index) {
  if (field == kMode) {
    // The index is the position of the name in the names array and is cast directly, so the order
    // of the names must match the enumerator values of SyncMode and MissingFilePolicy.
    profile.mode = static_cast<SyncMode>(index);
  } else {
    profile.missing_policy = static_cast<MissingFilePolicy>(index);
  }
}

std::optional<std::size_t> variant_index(const Variants& variants, std::string_view name) {
  for (std::size_t i = 0; i < variants.count; ++i) {
    if (variants.names[i] == name) return i;
  }
  return std::nullopt;
}

std::string unknown_variant(const Variants& variants, std::string_view name) {
  // Produces, for example, "unknown variant `Fast`, expected one of `SafeBackup`, `ExactMirror`,
  // `TwoWaySync`".
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(variants.expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  // Produces, for example, "invalid type: integer `5`, expected a string".
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// Defaults, duplicates and required fields, shared by both readers.
struct ProfileDraft {
  // The profile starts default-constructed, so fields never read keep BackupProfile's own values;
  // seen is indexed by FieldIndex.
  BackupProfile profile;
  std::array<bool, kFieldCount> seen{};

  std::optional<std::string> first_missing() const {
    // Only the required fields are checked, in declared order, so the first one missing is
    // reported; with name and mode both absent the message is "missing field `name`".
    for (std::size_t i = 0; i < kRequiredFields; ++i) {
      if (!seen[i]) return "missing field `" + std::string(kFieldNames[i]) + "`";
    }
    return std::nullopt;
  }
};

// --- profile text ----------------------------------------------------------

// A type error at the next value: the value is read far enough to describe it.
template <typename T>
Result<T> text_type_error(JsonTextReader& reader, std::string_view expected) {
  // If the value cannot even be described, for example because it is malformed, that error is
  // returned instead.
  auto found = reader.describe_next_value();
  if (!found) return fail(found.error());
  return fail(reader.error_here(invalid_type(*found, expected)));
}

Result<std::string> read_text_string(JsonTextReader& reader, std::string_view expected) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a value"));
  if (*next != '"') return text_type_error<std::string>(reader, expected);
  // Eats the opening quote so that read_string starts at the string's contents.
  reader.eat();
  return reader.read_string();
}

Result<bool> read_text_flag(JsonTextReader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a value"));
  if (*next == 't' || *next == 'f') {
    reader.eat();
    const bool value = *next == 't';
    // The first letter has already been eaten, so only the rest of the word is checked; "tru"
    // followed by anything but "e" fails here.
    if (auto status = reader.expect_ident(value ? "rue" : "alse"); !status) return fail(status.error());
    return value;
  }
  return text_type_error<bool>(reader, "a boolean");
}

Result<std::vector<std::string>> read_text_list(JsonTextReader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a value"));
  if (*next != '[') return text_type_error<std::vector<std::string>>(reader, "a sequence");
  reader.eat();
  std::vector<std::string> texts;
  bool first = true;
  while (true) {
    auto more = reader.has_next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    // Each element must be a string; any other element is reported with "a string" as the
    // expectation.
    auto text = read_text_string(reader, "a string");
    if (!text) return fail(text.error());
    texts.push_back(std::move(text).value());
  }
  reader.eat();  // ']'
  return texts;
}

// A variant as a string, or as an object whose single member names the
// variant and holds null.
Result<std::size_t> read_text_variant(JsonTextReader& reader, const Variants& variants) {
  // Accepts, for example, "ExactMirror" or {"ExactMirror":null}.
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a value"));
  if (*next == '"') {
    reader.eat();
    auto name = reader.read_string();
    if (!name) return fail(name.error());
    const auto index = variant_index(variants, *name);
    // The name is checked as soon as it is read, so an unknown name is reported before anything
    // else in the value.
    if (!index) return fail(reader.error_here(unknown_variant(variants, *name)));
    return *index;
  }
  if (*next != '{') return fail(reader.error_at_peek("expected value"));
  reader.eat();
  auto name = read_text_string(reader, "variant identifier");
  if (!name) return fail(name.error());
  const auto index = variant_index(variants, *name);
  if (!index) return fail(reader.error_here(unknown_variant(variants, *name)));
  if (auto colon = reader.expect_colon(); !colon) return fail(colon.error());
  const auto value = reader.peek_after_whitespace();
  if (!value) return fail(reader.error_at_peek("EOF while parsing a value"));
  // The member's value must be null (the "unit" in the message); anything else is described in the
  // error.
  if (*value != 'n') return text_type_error<std::size_t>(reader, "unit");
  reader.eat();
  if (auto status = reader.expect_ident("ull"); !status) return fail(status.error());
  // Exactly one member is allowed: after null only '}' is accepted, and a comma here gives
  // "expected value".
  const auto close = reader.peek_after_whitespace();
  if (!close) return fail(reader.error_here("EOF while parsing an object"));
  if (*close != '}') return fail(reader.error_here("expected value"));
  reader.eat();
  return *index;
}

// Each branch assigns only after a successful read, so a failed field leaves its member unchanged.
Status read_text_field(JsonTextReader& reader, std::size_t field, BackupProfile& profile) {
  switch (kind_of(field)) {
    case FieldKind::Text: {
      auto text = read_text_string(reader, "a string");
      if (!text) return fail(text.error());
      text_field(profile, field) = std::move(text).value();
      return {};
    }
    case FieldKind::TextList: {
      auto texts = read_text_list(reader);
      if (!texts) return fail(texts.error());
      list_field(profile, field) = std::move(texts).value();
      return {};
    }
    case FieldKind::Flag: {
      auto flag = read_text_flag(reader);
      if (!flag) return fail(flag.error());
      flag_field(profile, field) = *flag;
      return {};
    }
    case FieldKind::Variant: {
      auto index = read_text_variant(reader, variants_of(field));
      if (!index) return fail(index.error());
      set_variant(profile, field, *index);
      return {};
    }
  }
  return {};
}

Result<BackupProfile> read_text_object(JsonTextReader& reader) {
  ProfileDraft draft;
  bool first = true;
  while (true) {
    auto more = reader.has_next_key(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    reader.eat();  // the key's quotation mark
    auto key = reader.read_string();
    if (!key) return fail(key.error());
    const auto field = field_index(*key);
    // A repeated known key is rejected before its value is read. Unknown keys are never marked as
    // seen, so they may repeat; their values are skipped whole.
    if (field && draft.seen[*field]) return fail(reader.error_here("duplicate field `" + *key + "`"));
    if (auto colon = reader.expect_colon(); !colon) return fail(colon.error());
    if (!field) {
      if (auto skipped = reader.skip_value(); !skipped) return fail(skipped.error());
      continue;
    }
    if (auto read = read_text_field(reader, *field, draft.profile); !read) return fail(read.error());
    // A field is marked seen only after its value has been read without error.
    draft.seen[*field] = true;
  }
  reader.eat();  // '}'
  // The missing-field check runs after '}' has been eaten, so its error points at the end of the
  // object.
  if (auto missing = draft.first_missing()) return fail(reader.error_here(*missing));
  return std::move(draft.profile);
}

Result<BackupProfile> read_text_array(JsonTextReader& reader) {
  ProfileDraft draft;
  bool first = true;
  std::size_t count = 0;
  // Element i fills field i, and the loop stops after 13 elements or at the closing bracket; six
  // elements, for example, fill id through missing_policy and leave the rest at their defaults.
  // Unlike the object form, this form keeps no seen marks.
  for (; count < kFieldCount; ++count) {
    auto more = reader.has_next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto read = read_text_field(reader, count, draft.profile); !read) return fail(read.error());
  }
  // With fewer than five elements the bracket is eaten first, so the error points after the array.
  if (count < kRequiredFields) {
    reader.eat();  // ']'
    return fail(reader.error_here("invalid length " + std::to_string(count) +
                                  ", expected struct BackupProfile with 13 elements"));
  }
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a list"));
  // After 13 elements anything but ']' is an error: ",]" gives "trailing comma", while ", x" and
  // other text give "trailing characters".
  if (*next == ',') {
    reader.eat();
    const auto after = reader.peek_after_whitespace();
    if (!after) return fail(reader.error_at_peek("EOF while parsing a list"));
    if (*after == ']') return fail(reader.error_at_peek("trailing comma"));
    return fail(reader.error_at_peek("trailing characters"));
  }
  if (*next != ']') return fail(reader.error_at_peek("trailing characters"));
  reader.eat();
  return std::move(draft.profile);
}

Result<BackupProfile> read_text_record(JsonTextReader& reader) {
  const auto next = reader.peek_after_whitespace();
  if (!next) return fail(reader.error_at_peek("EOF while parsing a value"));
  // '{' selects the object form and '[' the positional form; anything else is a type error that
  // names struct BackupProfile.
  if (*next == '{') {
    reader.eat();
    return read_text_object(reader);
  }
  if (*next == '[') {
    reader.eat();
    return read_text_array(reader);
  }
  return text_type_error<BackupProfile>(reader, "struct BackupProfile");
}

// --- parsed values ------------------------------------------------------------

Result<std::size_t> read_value_variant(const json& value, const Variants& variants) {
  // Takes the same two forms as read_text_variant, but the value is already parsed and the errors
  // carry no position.
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    const auto index = variant_index(variants, name);
    if (!index) return fail(unknown_variant(variants, name));
    return *index;
  }
  if (value.is_object()) {
    // An empty object and one with two or more members are both rejected here, before any name is
    // looked at.
    if (value.size() != 1)
      return fail("invalid value: " + describe_unexpected(value) + ", expected map with a single key");
    const auto member = value.cbegin();
    const auto index = variant_index(variants, member.key());
    if (!index) return fail(unknown_variant(variants, member.key()));
    if (!member->is_null()) return fail(invalid_type(describe_unexpected(*member), "unit"));
    return *index;
  }
  return fail(invalid_type(describe_unexpected(value), "string or map"));
}

// Mirrors read_text_field, but only checks types, since the value is already parsed. A list is
// built in full and assigned only if every element is a string.
Status read_value_field(const json& value, std::size_t field, BackupProfile& profile) {
  switch (kind_of(field)) {
    case FieldKind::Text:
      if (!value.is_string()) return fail(invalid_type(describe_unexpected(value), "a string"));
      text_field(profile, field) = value.get_ref<const std::string&>();
      return {};
    case FieldKind::TextList: {
      if (!value.is_array()) return fail(invalid_type(describe_unexpected(value), "a sequence"));
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& element : value) {
        if (!element.is_string()) return fail(invalid_type(describe_unexpected(element), "a string"));
        texts.push_back(element.get_ref<const std::string&>());
      }
      list_field(profile, field) = std::move(texts);
      return {};
    }
    case FieldKind::Flag:
      if (!value.is_boolean()) return fail(invalid_type(describe_unexpected(value), "a boolean"));
      flag_field(profile, field) = value.get<bool>();
      return {};
    case FieldKind::Variant: {
      auto index = read_value_variant(value, variants_of(field));
      if (!index) return fail(index.error());
      set_variant(profile, field, *index);
      return {};
    }
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers

std::string json_string(std::string_view text) {
  std::string out;
  // The two extra bytes are for the quotes; escapes or replacement characters may still grow the
  // string.
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

// Both overloads share number_text; float uses its own thresholds in shortest_finite (13 integer
// digits, down to 1e-6 in plain form).
std::string json_number(float value) { return number_text(value); }
std::string json_number(double value) { return number_text(value); }

// Writes the fields in kFieldNames order. The variant fields are written as plain names, which is
// the string form both readers accept.
void append_json(std::string& out, const BackupProfile& profile) {
  CompactObject object(out);
  object.text("id", profile.id);
  object.text("name", profile.name);
  object.texts("sources", profile.sources);
  object.text("destination", profile.destination);
  object.text("mode", to_string(profile.mode));
  object.text("missing_policy", to_string(profile.missing_policy));
  object.texts("exclusions", profile.exclusions);
  object.boolean("keep_versions", profile.keep_versions);
  object.boolean("verify_copy", profile.verify_copy);
  object.boolean("auto_eject", profile.auto_eject);
  object.boolean("shutdown_after", profile.shutdown_after);
  object.text("log_level", profile.log_level);
  object.text("log_path", profile.log_path);
}

void append_json(std::string& out, const PlannedItem& item) {
  CompactObject object(out);
  object.text("relative_path", item.relative_path);
  object.optional_text("source_path", item.source_path);
  object.optional_text("dest_path", item.dest_path);
  object.text("action", to_string(item.action));
  object.u64("size_bytes", item.size_bytes);
  object.text("reason", item.reason);
}

void append_json(std::string& out, const SyncPreview& preview) {
  CompactObject object(out);
  // The items array is written in place through the string returned by key; each item's nested
  // CompactObject closes before the next item starts.
  std::string& items = object.key("items");
  items.push_back('[');
  for (std::size_t i = 0; i < preview.items.size(); ++i) {
    if (i != 0) items.push_back(',');
    append_json(items, preview.items[i]);
  }
  items.push_back(']');
  object.u64("total_files_to_copy", preview.total_files_to_copy);
  object.u64("total_bytes_to_copy", preview.total_bytes_to_copy);
  object.u64("total_files_to_delete", preview.total_files_to_delete);
  object.u64("total_bytes_to_delete", preview.total_bytes_to_delete);
}

void append_json(std::string& out, const BackupProgress& progress) {
  CompactObject object(out);
  object.text("current_file", progress.current_file);
  object.u64("files_completed", progress.files_completed);
  object.u64("total_files", progress.total_files);
  object.u64("bytes_completed", progress.bytes_completed);
  object.u64("total_bytes", progress.total_bytes);
  // raw is used because json_number already yields JSON text: digits, or null for a non-finite
  // value.
  object.raw("percent", json_number(progress.percent));
  object.raw("speed_mb_s", json_number(progress.speed_mb_s));
  object.boolean("is_finished", progress.is_finished);
  object.text("message", progress.message);
}

void append_json(std::string& out, const BackupSummary& summary) {
  CompactObject object(out);
  object.boolean("success", summary.success);
  object.u64("files_copied", summary.files_copied);
  object.u64("files_deleted", summary.files_deleted);
  object.u64("bytes_transferred", summary.bytes_transferred);
  object.texts("errors", summary.errors);
  object.raw("elapsed_seconds", json_number(summary.elapsed_seconds));
  object.text("log_path", summary.log_path);
}

// Delegates to the recursive writer in the anonymous namespace.
void append_json(std::string& out, const TreeNode& node) { append_tree_node(out, node); }

void append_json(std::string& out, const PathStats& stats) {
  CompactObject object(out);
  object.u64("total_files", stats.total_files);
  object.u64("total_bytes", stats.total_bytes);
  object.text("formatted_bytes", stats.formatted_bytes);
}

void append_json(std::string& out, const FolderSize& size) {
  CompactObject object(out);
  object.text("path", size.path);
  object.u64("size", size.size);
  object.text("formatted_size", size.formatted_size);
}

void append_json(std::string& out, const DriveInfo& drive) {
  CompactObject object(out);
  object.text("name", drive.name);
  object.text("mount_point", drive.mount_point);
  object.u64("total_bytes", drive.total_bytes);
  object.u64("available_bytes", drive.available_bytes);
  object.boolean("is_removable", drive.is_removable);
  object.text("formatted_total", drive.formatted_total);
  object.text("formatted_available", drive.formatted_available);
}

void append_json(std::string& out, const CommonFolder& folder) {
  CompactObject object(out);
  object.text("name", folder.name);
  object.text("path", folder.path);
  object.boolean("exists", folder.exists);
}

std::size_t json_size_estimate(const SyncPreview& preview) {
  // One item's text without its four texts and its number: the keys, the
  // quotation marks and the longest action name.
  constexpr std::string_view kItemFrame =
      R"({"relative_path":"","source_path":"","dest_path":"","action":"UpdateModified","size_bytes":,"reason":""},)";
  constexpr std::size_t kNumber = 20;  // the digits of the largest u64
  std::size_t size = 256;              // the totals and the brackets
  for (const PlannedItem& item : preview.items) {
    // Each item is charged the frame, a full 20 digits and the raw sizes of its texts; absent
    // optional paths add nothing.
    size += kItemFrame.size() + kNumber + item.relative_path.size() + item.reason.size();
    if (item.source_path) size += item.source_path->size();
    if (item.dest_path) size += item.dest_path->size();
  }
  // Escapes and replacement characters lengthen some texts; a little room
  // keeps a plan that has them from moving the whole text once more.
  return size + size / 64;
}

std::string to_json(const BackupProfile& profile) { return written(profile); }
std::string to_json(const PlannedItem& item) { return written(item); }
std::string to_json(const BackupProgress& progress) { return written(progress); }
std::string to_json(const BackupSummary& summary) { return written(summary); }
std::string to_json(const TreeNode& node) { return written(node); }
std::string to_json(const PathStats& stats) { return written(stats); }
std::string to_json(const FolderSize& size) { return written(size); }
std::string to_json(const DriveInfo& drive) { return written(drive); }
std::string to_json(const CommonFolder& folder) { return written(folder); }

std::string to_json(const SyncPreview& preview) {
  std::string out;
  out.reserve(json_size_estimate(preview));
  // The hint is given after reserve so that it covers the whole buffer, which append_json then
  // fills without reallocating as long as the estimate is not exceeded.
  platform::prefer_large_pages(out.data(), out.capacity());
  append_json(out, preview);
  return out;
}

// Returns the body length without quotes. It makes the same three-way choice as
// write_json_string_body, so for the same text it returns exactly the number of bytes that
// function writes; plain ASCII text with nothing to escape is just its own size.
std::size_t json_string_body_length(std::string_view text) {
  const char* const end = text.data() + text.size();
  if (next_to_look_at(text.data(), end, true) == end) return text.size();
  if (platform::is_valid_utf8(text)) return escaped_length(text);
  return escaped_length(platform::lossy_utf8(text));
}

// out must have room for json_string_body_length(text) bytes; the return value is the end of what
// was written.
char* write_json_string_body(char* out, std::string_view text) {
  const char* const end = text.data() + text.size();
  if (next_to_look_at(text.data(), end, true) == end) return std::copy(text.data(), end, out);
  if (platform::is_valid_utf8(text)) return write_escaped(out, text);
  return write_escaped(out, platform::lossy_utf8(text));
}

// Uses the iterative writer, so any nesting depth is written without recursion.
std::string to_json(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

// Writes the same fields in the same order as append_json, with two-space indentation and ": "
// after each key. Lists put one element per line, indented four spaces, and an empty list stays
// "[]" on the key's line. Unlike CompactObject, key names go through append_string here.
std::string to_json_indented(const BackupProfile& profile) {
  std::string out = "{";
  bool first = true;
  auto key = [&](std::string_view name) -> std::string& {
    out += first ? "\n  " : ",\n  ";
    first = false;
    append_string(out, name);
    out += ": ";
    return out;
  };
  auto texts = [&](std::string_view name, const std::vector<std::string>& values) {
    key(name);
    if (values.empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      append_string(out, values[i]);
    }
    out += "\n  ]";
  };
  append_string(key("id"), profile.id);
  append_string(key("name"), profile.name);
  texts("sources", profile.sources);
  append_string(key("destination"), profile.destination);
  append_string(key("mode"), to_string(profile.mode));
  append_string(key("missing_policy"), to_string(profile.missing_policy));
  texts("exclusions", profile.exclusions);
  append_bool(key("keep_versions"), profile.keep_versions);
  append_bool(key("verify_copy"), profile.verify_copy);
  append_bool(key("auto_eject"), profile.auto_eject);
  append_bool(key("shutdown_after"), profile.shutdown_after);
  append_string(key("log_level"), profile.log_level);
  append_string(key("log_path"), profile.log_path);
  out += "\n}";
  return out;
}

// ---------------------------------------------------------------------------
// Readers

std::string describe_unexpected(const nlohmann::json& value) {
  // Gives the wording used inside invalid_type messages, for example "boolean `true`", "integer
  // `5`" or a string quoted by debug_quoted.
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      const double number = value.get<double>();
      std::string text;
      // Non-finite values are spelt NaN, inf or -inf, because shortest_finite handles finite
      // values only.
      if (std::isnan(number)) {
        text = "NaN";
      } else if (std::isinf(number)) {
        text = number < 0 ? "-inf" : "inf";
      } else {
        text = shortest_finite(number);
      }
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    case json::value_t::binary:
      return "a byte array";
  }
  // Reached only if the type matches no case above; it falls back to the null wording.
  return "null";
}

Result<BackupProfile> read_profile_text(std::string_view text) {
  JsonTextReader reader(text);
  auto profile = read_text_record(reader);
  // After a successful record, any non-whitespace that remains is reported as "trailing
  // characters"; a failed read is returned as it is.
  if (profile && reader.peek_after_whitespace()) return fail(reader.error_at_peek("trailing characters"));
  return profile;
}

Result<BackupProfile> read_profile_value(const nlohmann::json& value) {
  ProfileDraft draft;
  // Keys not in kFieldNames are ignored. A parsed object cannot hold a key twice, so no duplicate
  // check is needed.
  if (value.is_object()) {
    // The parsed object keeps its keys in ascending byte order, which is
    // therefore the order in which problems are found.
    for (auto member = value.cbegin(); member != value.cend(); ++member) {
      const auto field = field_index(member.key());
      if (!field) continue;
      if (auto read = read_value_field(*member, *field, draft.profile); !read) return fail(read.error());
      draft.seen[*field] = true;
    }
    // The message carries no position, since there is no text reader here.
    if (auto missing = draft.first_missing()) return fail(*missing);
    return std::move(draft.profile);
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    if (length < kRequiredFields) {
      // The elements that are there are still checked first, in order.
      for (std::size_t i = 0; i < length; ++i) {
        if (auto read = read_value_field(value[i], i, draft.profile); !read) return fail(read.error());
      }
      // For example, three valid elements give "invalid length 3, expected struct BackupProfile
      // with 13 elements".
      return fail("invalid length " + std::to_string(length) +
                  ", expected struct BackupProfile with 13 elements");
    }
    // For a longer array the first 13 elements are checked first, so a type error among them wins
    // over the length error; 14 valid elements give "invalid length 14, expected fewer elements in
    // array".
    for (std::size_t i = 0; i < length && i < kFieldCount; ++i) {
      if (auto read = read_value_field(value[i], i, draft.profile); !read) return fail(read.error());
    }
    if (length > kFieldCount) {
      return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
    }
    return std::move(draft.profile);
  }
  return fail(invalid_type(describe_unexpected(value), "struct BackupProfile"));
}

Result<SyncMode> read_sync_mode(const nlohmann::json& value) {
  // Accepts either the string form or the single-member map form; the index is cast to the
  // enumerator with that value.
  auto index = read_value_variant(value, kSyncModes);
  if (!index) return fail(index.error());
  return static_cast<SyncMode>(*index);
}

Result<MissingFilePolicy> read_missing_policy(const nlohmann::json& value) {
  auto index = read_value_variant(value, kPolicies);
  if (!index) return fail(index.error());
  return static_cast<MissingFilePolicy>(*index);
}

}  // namespace kova::models
