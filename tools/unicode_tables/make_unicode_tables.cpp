// Writes the Unicode character data that the Windows build carries in place of
// ICU: for every code point its general category, the properties the text
// rules use (Alphabetic, White_Space, Grapheme_Extend, and Cased and
// Case_Ignorable for the final-sigma rule, Grapheme_Cluster_Break and
// Extended_Pictographic for cutting text between characters) and its simple
// lower-case mapping,
// plus the few full lower-case mappings that differ from the simple one. The
// data comes from the ICU of the machine that builds, so both platforms of one
// build answer alike.
//
//   make_unicode_tables OUTPUT.inc
//
// The table code assumes that in the root locale only U+03A3 lowers
// differently by context; the program checks that against ICU and fails when
// a future ICU breaks it, rather than writing tables that would be wrong.
#include <unicode/uchar.h>
#include <unicode/uclean.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr UChar32 kCodePoints = 0x110000;
constexpr int kBlockShift = 7;
constexpr UChar32 kBlockSize = 1 << kBlockShift;

// Must match the bit layout read by src/platform/unicode_tables.cpp.
constexpr unsigned kAlphabetic = 1U << 5;
constexpr unsigned kWhiteSpace = 1U << 6;
constexpr unsigned kGraphemeExtend = 1U << 7;
constexpr unsigned kCased = 1U << 8;
constexpr unsigned kCaseIgnorable = 1U << 9;
constexpr int kGraphemeBreakShift = 10;  // five bits: ICU's UGraphemeClusterBreak
constexpr unsigned kExtendedPictographic = 1U << 15;

std::u16string utf16(const std::vector<UChar32>& code_points) {
  std::u16string out;
  for (const UChar32 c : code_points) {
    UChar units[2];
    int32_t n = 0;
    UBool error = false;
    U16_APPEND(units, n, 2, c, error);
    if (error) std::exit(1);  // never for a valid code point
    out.append(units, units + n);
  }
  return out;
}

// The full lower-case mapping of a whole text in the root locale.
std::u16string lower(const std::u16string& text) {
  std::u16string out(text.size() * 4 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(out.data(), static_cast<int32_t>(out.size()), text.data(),
                                 static_cast<int32_t>(text.size()), "", &status);
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "make_unicode_tables: u_strToLower failed: %s\n", u_errorName(status));
    std::exit(1);
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string c_string_literal(const std::string& bytes) {
  std::string out = "\"";
  char buffer[8];
  for (const char byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    out += buffer;
  }
  return out + "\"";
}

struct Record {
  unsigned properties;
  std::int32_t lower_delta;
  auto operator<=>(const Record&) const = default;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_unicode_tables OUTPUT.inc\n");
    return 2;
  }

  std::map<Record, std::uint16_t> record_numbers;
  std::vector<Record> records;
  std::vector<std::uint16_t> per_code_point(kCodePoints);
  std::vector<std::pair<UChar32, std::string>> specials;

  for (UChar32 c = 0; c < kCodePoints; ++c) {
    unsigned properties = static_cast<unsigned>(u_charType(c));
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) properties |= kAlphabetic;
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) properties |= kWhiteSpace;
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) properties |= kGraphemeExtend;
    if (u_hasBinaryProperty(c, UCHAR_CASED)) properties |= kCased;
    if (u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) properties |= kCaseIgnorable;
    const int grapheme_break = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (grapheme_break < 0 || grapheme_break > 31) {
      std::fprintf(stderr, "make_unicode_tables: U+%04X has a grapheme break class beyond five bits\n",
                   static_cast<unsigned>(c));
      return 1;
    }
    properties |= static_cast<unsigned>(grapheme_break) << kGraphemeBreakShift;
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) properties |= kExtendedPictographic;
    const UChar32 simple = u_tolower(c);
    const Record record{properties, simple - c};
    auto [it, added] = record_numbers.try_emplace(record, static_cast<std::uint16_t>(records.size()));
    if (added) {
      if (records.size() == 0xFFFF) {
        std::fprintf(stderr, "make_unicode_tables: too many distinct records\n");
        return 1;
      }
      records.push_back(record);
    }
    per_code_point[static_cast<std::size_t>(c)] = it->second;

    if (U_IS_SURROGATE(c)) continue;  // not a character of any well-formed text
    const std::u16string alone = lower(utf16({c}));
    if (alone != utf16({simple})) specials.emplace_back(c, utf8(alone));
    // Context: after a cased letter, before one, and between two.
    const std::u16string after_letter = lower(utf16({'A', c}));
    const std::u16string before_letter = lower(utf16({c, 'A'}));
    const bool context_free = after_letter == u"a" + alone && before_letter == alone + u"a";
    if (!context_free && c != 0x03A3) {
      std::fprintf(stderr, "make_unicode_tables: U+%04X lowers by context; the tables cannot express it\n",
                   static_cast<unsigned>(c));
      return 1;
    }
  }

  // Two-stage table: the code points in blocks of 128, identical blocks stored once.
  std::vector<std::uint16_t> block_index;
  std::vector<std::uint16_t> blocks;
  std::map<std::vector<std::uint16_t>, std::uint16_t> block_numbers;
  for (UChar32 start = 0; start < kCodePoints; start += kBlockSize) {
    std::vector<std::uint16_t> block(per_code_point.begin() + start, per_code_point.begin() + start + kBlockSize);
    auto [it, added] = block_numbers.try_emplace(block, static_cast<std::uint16_t>(block_numbers.size()));
    if (added) blocks.insert(blocks.end(), block.begin(), block.end());
    block_index.push_back(it->second);
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char version_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, version_text);
  out << "// Generated by tools/unicode_tables/make_unicode_tables from ICU " << U_ICU_VERSION
      << " (Unicode " << version_text << "). Do not edit.\n";
  out << "constexpr char kUnicodeVersion[] = \"" << version_text << "\";\n";
  out << "constexpr int kBlockShift = " << kBlockShift << ";\n";
  out << "constexpr Record kRecords[" << records.size() << "] = {\n";
  for (const Record& r : records) out << "  {" << r.properties << ", " << r.lower_delta << "},\n";
  out << "};\n";
  // Record numbers fit a byte while there are at most 256 records (127 in Unicode 15).
  const char* record_number_type = records.size() <= 256 ? "std::uint8_t" : "std::uint16_t";
  out << "using RecordNumber = " << record_number_type << ";\n";
  auto write_array = [&out](const char* type, const char* name, const std::vector<std::uint16_t>& values) {
    out << "constexpr " << type << " " << name << "[" << values.size() << "] = {";
    for (std::size_t i = 0; i < values.size(); ++i) out << (i % 24 == 0 ? "\n  " : " ") << values[i] << ",";
    out << "\n};\n";
  };
  write_array("std::uint16_t", "kBlockIndex", block_index);
  write_array("RecordNumber", "kBlocks", blocks);
  out << "constexpr SpecialLowercase kSpecialLowercase[" << specials.size() << "] = {\n";
  for (const auto& [c, mapped] : specials) out << "  {" << c << ", " << c_string_literal(mapped) << "},\n";
  out << "};\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_unicode_tables: cannot write %s\n", argv[1]);
    return 1;
  }
  u_cleanup();
  return 0;
}
