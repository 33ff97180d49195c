/*
 * Reads JSON text through one cursor, pos_, over text_: every scanner moves pos_ past what it
 * read, and every error becomes a line and column by recounting the bytes before where reading
 * stopped. The string and number scanners decode when given an output and only check syntax when
 * given null, so a skipped value obeys the same grammar as a read one. skip_value and
 * describe_next_value are built from these scanners and the separator helpers; the latter turns a
 * scalar into an nlohmann::json value and hands it to describe_unexpected.
 */
#include "engine/json_text_reader.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "engine/models_json.h"
#include "platform/paths.h"

namespace kova::models {
namespace {

// Messages shared by several scanners; the end-of-text ones name the construct that was still open
// when the text ran out.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes one code point in one to four UTF-8 bytes, chosen by its size; for example U+00E9 (0xE9,
// below 0x800) becomes 0xC0|3 and 0x80|0x29, that is C3 A9. scan_string passes no surrogate
// halves, only BMP values and joined pairs up to 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// from_chars reports overflow and underflow alike; only overflow is an error
// (a vanishingly small number reads as zero). The sign of the decimal
// exponent of the first significant digit tells the two apart.
bool overflows(std::string_view number) {
  // Called only after from_chars reported out of range, so only the sign of the estimate matters:
  // for "1e400" one integer digit plus exponent 400 gives 401, overflow; for "0.0001e-400" three
  // leading fraction zeros give -3, plus -400, underflow.
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  std::int64_t integer_digits = 0;
  std::int64_t leading_fraction_zeros = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    if (number[i] != '0') significant = true;
    if (significant) ++integer_digits;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (!significant && number[i] == '0') ++leading_fraction_zeros;
      if (number[i] != '0') significant = true;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any double, no overflow here
    for (; i < number.size() && is_digit(number[i]); ++i) {
      if (exponent < kCap) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const std::int64_t magnitude = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
  return magnitude + exponent > 0;
}

}  // namespace

// Only the four JSON whitespace bytes are skipped; pos_ is left on the returned byte, so a caller
// must eat() it to consume it.
std::optional<char> JsonTextReader::peek_after_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

std::string JsonTextReader::error_at(std::size_t consumed, std::string_view message) const {
  // A peek at the end of the text asks for one byte past it; clamping keeps the count within the
  // text.
  if (consumed > text_.size()) consumed = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(consumed - line_start);
  return out;
}

std::string JsonTextReader::error_here(std::string_view message) const { return error_at(pos_, message); }

std::string JsonTextReader::error_at_peek(std::string_view message) const {
  return error_at(pos_ + 1, message);
}

Status JsonTextReader::expect_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (at_end()) return fail(error_here(kEofValue));
    // The mismatching byte is consumed before the error, so the column names it.
    const char c = text_[pos_++];
    if (c != expected) return fail(error_here("expected ident"));
  }
  return {};
}

Result<std::string> JsonTextReader::read_string() {
  std::string out;
  if (auto status = scan_string(&out); !status) return fail(status.error());
  return out;
}

Result<std::uint16_t> JsonTextReader::read_hex4() {
  // Fewer than four bytes left: pos_ moves to the end so the error is reported at the end of the
  // text.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(error_here(kEofString));
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
    if (digit < 0) valid = false;
    // All four digits are read even after a bad one, so the error names the position after the
    // whole escape; a bad digit adds 0 to a value that is then discarded.
    value = static_cast<std::uint16_t>((value << 4) | (digit < 0 ? 0 : digit));
  }
  pos_ += 4;
  if (!valid) return fail(error_here(kInvalidEscape));
  return value;
}

Status JsonTextReader::scan_string(std::string* out) {
  // With a null out the string is only checked for syntax: escapes are validated, but nothing is
  // appended and surrogate pairing and the UTF-8 check are skipped.
  const bool decode = out != nullptr;
  while (true) {
    if (at_end()) return fail(error_here(kEofString));
    const char c = text_[pos_++];
    if (c == '"') break;
    // Raw control bytes must be escaped in JSON; bytes from 0x80 up are copied unchanged here and
    // judged only by the UTF-8 check at the end.
    if (static_cast<unsigned char>(c) < 0x20) {
      return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      if (decode) out->push_back(c);
      continue;
    }
    if (at_end()) return fail(error_here(kEofString));
    const char escape = text_[pos_++];
    char plain = 0;
    switch (escape) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail(error_here(kInvalidEscape));
    }
    if (escape != 'u') {
      if (decode) out->push_back(plain);
      continue;
    }
    auto unit = read_hex4();
    if (!unit) return fail(unit.error());
    // A skipped string is only checked for its syntax; pairing surrogates
    // matters only for text that is kept.
    if (!decode) continue;
    std::uint32_t code_point = *unit;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      return fail(error_here("lone trailing surrogate in hex escape"));
    }
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (at_end()) return fail(error_here(kEofString));
      if (text_[pos_++] != '\\') return fail(error_here("unexpected end of hex escape"));
      if (at_end()) return fail(error_here(kEofString));
      if (text_[pos_++] != 'u') return fail(error_here("unexpected end of hex escape"));
      auto low = read_hex4();
      if (!low) return fail(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(*out, code_point);
  }
  // One check over the whole result covers the raw multi-byte sequences copied verbatim above; the
  // error is reported after the closing quotation mark.
  if (decode && !platform::is_valid_utf8(*out)) return fail(error_here("invalid unicode code point"));
  return {};
}

Status JsonTextReader::scan_number(JsonNumber* out) {
  // The caller has seen '-' or a digit at pos_, so the first byte is read without an end check.
  const std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return fail(error_here(kEofValue));
  const char first = text_[pos_++];
  if (!is_digit(first)) return fail(error_here(kInvalidNumber));
  // A leading zero must stand alone: in "01" the second digit is peeked, not consumed, and counted
  // in the error's column.
  if (first == '0') {
    if (!at_end() && is_digit(text_[pos_])) return fail(error_at_peek(kInvalidNumber));
  } else {
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  bool integral = true;
  if (!at_end() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return fail(error_at_peek(kInvalidNumber));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    // An exponent takes an optional sign and then at least one digit; "1e" and "1e+" fail at the
    // end of the text, "1ex" at the x.
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fail(error_here(kEofValue));
    if (!is_digit(text_[pos_++])) return fail(error_here(kInvalidNumber));
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (out == nullptr) return {};

  const std::string_view number = text_.substr(start, pos_ - start);
  // An integer is read as an unsigned magnitude and its sign applied afterwards;
  // "-9223372036854775808" gives 2^63, stored as the int64 minimum because 2^63 cannot be negated
  // as a signed value. A magnitude beyond uint64, or a negative one beyond 2^63, falls through to
  // the double path.
  if (integral) {
    const std::string_view digits = negative ? number.substr(1) : number;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
      if (!negative) {
        out->kind = JsonNumber::Kind::Unsigned;
        out->unsigned_value = magnitude;
        return {};
      }
      // "-0" has no signed integer form; like magnitudes beyond the signed
      // range it is described as the float it reads as.
      if (magnitude != 0 && magnitude <= kMostNegative) {
        out->kind = JsonNumber::Kind::Signed;
        out->signed_value = magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(magnitude);
        return {};
      }
    }
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    if (overflows(number)) return fail(error_here("number out of range"));
    // Out of range but not overflowing means underflow, which reads as zero carrying the number's
    // sign.
    value = negative ? -0.0 : 0.0;
  }
  out->kind = JsonNumber::Kind::Float;
  out->float_value = value;
  return {};
}

Result<JsonNumber> JsonTextReader::read_number() {
  JsonNumber number;
  if (auto status = scan_number(&number); !status) return fail(status.error());
  return number;
}

// The first call needs no comma; later calls demand one and then a value, so "[1,]" fails as a
// trailing comma and "[1 2]" as a missing separator. The closing ']' is left for the caller to
// eat.
Result<bool> JsonTextReader::has_next_element(bool& first) {
  const auto next = peek_after_whitespace();
  if (!next) return fail(error_at_peek(kEofList));
  if (*next == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*next != ',') return fail(error_at_peek("expected `,` or `]`"));
  eat();
  const auto after = peek_after_whitespace();
  if (!after) return fail(error_at_peek(kEofValue));
  if (*after == ']') return fail(error_at_peek("trailing comma"));
  return true;
}

// Same sequence as has_next_element, but the byte after the separator must also open a key, so
// "{1:2}" fails as a non-string key.
Result<bool> JsonTextReader::has_next_key(bool& first) {
  const auto next = peek_after_whitespace();
  if (!next) return fail(error_at_peek(kEofObject));
  if (*next == '}') return false;
  if (first) {
    first = false;
    if (*next != '"') return fail(error_at_peek("key must be a string"));
    return true;
  }
  if (*next != ',') return fail(error_at_peek("expected `,` or `}`"));
  eat();
  const auto after = peek_after_whitespace();
  if (!after) return fail(error_at_peek(kEofValue));
  if (*after == '}') return fail(error_at_peek("trailing comma"));
  if (*after != '"') return fail(error_at_peek("key must be a string"));
  return true;
}

Status JsonTextReader::expect_colon() {
  const auto next = peek_after_whitespace();
  if (!next) return fail(error_at_peek(kEofObject));
  if (*next != ':') return fail(error_at_peek("expected `:`"));
  eat();
  return {};
}

Status JsonTextReader::skip_value() {
  // Each entry is an open container; `first` of the innermost is kept beside it.
  struct Open {
    char kind;
    bool first;
  };
  std::vector<Open> open;
  while (true) {
    // One value starts here.
    const auto next = peek_after_whitespace();
    if (!next) return fail(error_at_peek(kEofValue));
    // Scalars are consumed whole; an opening bracket is consumed and pushed, and its first member
    // is then found by the loop below.
    switch (*next) {
      case 'n':
        eat();
        if (auto s = expect_ident("ull"); !s) return s;
        break;
      case 't':
        eat();
        if (auto s = expect_ident("rue"); !s) return s;
        break;
      case 'f':
        eat();
        if (auto s = expect_ident("alse"); !s) return s;
        break;
      case '"':
        eat();
        if (auto s = scan_string(nullptr); !s) return s;
        break;
      case '[':
        eat();
        open.push_back({'[', true});
        break;
      case '{':
        eat();
        open.push_back({'{', true});
        break;
      default:
        if (*next == '-' || is_digit(*next)) {
          if (auto s = scan_number(nullptr); !s) return s;
          break;
        }
        return fail(error_at_peek("expected value"));
    }
    // Close what is complete, then position before the next value.
    while (true) {
      // With nothing open, the value just read was the whole value, so skipping ends.
      if (open.empty()) return {};
      Open& top = open.back();
      auto more = top.kind == '[' ? has_next_element(top.first) : has_next_key(top.first);
      if (!more) return fail(more.error());
      // Another member follows: for an object its key and ':' are consumed here, so the outer loop
      // starts exactly at a value.
      if (*more) {
        if (top.kind == '{') {
          eat();  // the key's quotation mark
          if (auto s = scan_string(nullptr); !s) return s;
          if (auto s = expect_colon(); !s) return s;
        }
        break;
      }
      // The innermost container is complete; closing it may complete its parent too, which the
      // loop checks next.
      eat();  // the closing bracket
      open.pop_back();
    }
  }
}

Result<std::string> JsonTextReader::describe_next_value() {
  const auto next = peek_after_whitespace();
  if (!next) return fail(error_at_peek(kEofValue));
  nlohmann::json found;
  switch (*next) {
    case 'n':
      eat();
      if (auto s = expect_ident("ull"); !s) return fail(s.error());
      break;
    case 't':
      eat();
      if (auto s = expect_ident("rue"); !s) return fail(s.error());
      found = true;
      break;
    case 'f':
      eat();
      if (auto s = expect_ident("alse"); !s) return fail(s.error());
      found = false;
      break;
    case '"': {
      eat();
      auto text = read_string();
      if (!text) return fail(text.error());
      found = std::move(text).value();
      break;
    }
    // Containers are described by an empty value of their kind and left unconsumed, so the caller
    // still stands at the opening bracket.
    case '[':
      found = nlohmann::json::array();
      break;
    case '{':
      found = nlohmann::json::object();
      break;
    default: {
      if (*next != '-' && !is_digit(*next)) return fail(error_at_peek("expected value"));
      auto number = read_number();
      if (!number) return fail(number.error());
      switch (number->kind) {
        case JsonNumber::Kind::Unsigned:
          found = number->unsigned_value;
          break;
        case JsonNumber::Kind::Signed:
          found = number->signed_value;
          break;
        case JsonNumber::Kind::Float:
          found = number->float_value;
          break;
      }
    }
  }
  return describe_unexpected(found);
}

}  // namespace kova::models
