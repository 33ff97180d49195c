// A strict JSON text cursor for the readers of models_json: it walks the text
// byte by byte so that every error can name the exact line and column where
// reading stopped. It knows JSON syntax only; what a record expects where is
// the caller's business.
//
// Positions: lines count from 1; the column is the number of bytes consumed on
// the current line, so it names the last byte read (0 before any byte of the
// line). An error found by looking at the next byte without consuming it
// counts that byte as read ("at_peek").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kova::models {

// A number as the text wrote it, classified the way type errors describe it.
struct JsonNumber {
  enum class Kind { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
};

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  // Skips JSON whitespace and returns the next byte without consuming it, or
  // nothing at the end of the text.
  std::optional<char> peek_after_whitespace();
  void eat() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // "{message} at line L column C" for the bytes consumed so far, or with the
  // next byte counted as consumed.
  std::string error_here(std::string_view message) const;
  std::string error_at_peek(std::string_view message) const;

  // The rest of a literal whose first letter was consumed ("ull" of null).
  Status expect_ident(std::string_view rest);

  // A string whose opening quotation mark was consumed: escapes decoded, the
  // result checked to be well-formed UTF-8.
  Result<std::string> read_string();

  // A number starting at the next byte ('-' or a digit).
  Result<JsonNumber> read_number();

  // Element and member separators of a list or an object whose opening bracket
  // was consumed. True when another element follows (the comma consumed; for
  // an object the next byte is the key's quotation mark); false when the
  // closing bracket is next (not consumed). `first` tracks the first element.
  Result<bool> has_next_element(bool& first);
  Result<bool> has_next_key(bool& first);

  // The ':' after a key.
  Status expect_colon();

  // Skips one value of any kind and depth. Works with its own stack, so deep
  // nesting in a value nobody reads cannot exhaust the call stack.
  Status skip_value();

  // Describes the value at the next byte for a type error, consuming scalars
  // whole ("string \"x\"", "integer `5`", "null", ...). Containers are not
  // consumed. Fails with the syntax error if the value is malformed or absent.
  Result<std::string> describe_next_value();

 private:
  Status scan_string(std::string* out);  // null `out`: skip without decoding
  Status scan_number(JsonNumber* out);   // null `out`: skip without converting
  Result<std::uint16_t> read_hex4();
  std::string error_at(std::size_t consumed, std::string_view message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace kova::models
