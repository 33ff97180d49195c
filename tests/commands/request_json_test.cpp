// Reading a call's JSON text with its nesting bounded: the bound itself, what
// does not count towards it, and the reader's own texts for syntax errors.
#include "commands/request_json.h"

#include <gtest/gtest.h>

#include <string>

namespace kova::commands {
namespace {

using nlohmann::json;

// {"id":7,"args":{"path":[[...]]}} with `levels` arrays in all (the envelope
// adds two objects).
std::string request_with_arrays(std::size_t levels) {
  return R"({"id":7,"args":{"path":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(RequestJson, NestingIsBoundedAtTheLimitWithTheEnvelopeCounted) {
  const struct {
    std::string text;
    bool ok;
  } rows[] = {
      {std::string(kMaxRequestNesting, '[') + std::string(kMaxRequestNesting, ']'), true},
      {std::string(kMaxRequestNesting + 1, '[') + std::string(kMaxRequestNesting + 1, ']'), false},
      {request_with_arrays(kMaxRequestNesting - 2), true},
      {request_with_arrays(kMaxRequestNesting - 1), false},
      {std::string(kMaxRequestNesting / 2, '[') + "{\"a\":" + std::string(kMaxRequestNesting / 2 - 1, '[') +
           std::string(kMaxRequestNesting / 2 - 1, ']') + "}" + std::string(kMaxRequestNesting / 2, ']'),
       true},
      // Only open containers count: many siblings are no depth.
      {"[" +
           [] {
             std::string siblings;
             for (int i = 0; i < 3000; ++i) siblings += "[[]],";
             return siblings;
           }() +
           "[]]",
       true},
      // Brackets inside strings are text.
      {"{\"path\":\"" + std::string(100000, '[') + "\"}", true},
  };
  for (const auto& row : rows) {
    const auto parsed = parse_request_json(row.text);
    EXPECT_EQ(parsed.ok(), row.ok) << row.text.substr(0, 80) << " " << parsed.error;
    EXPECT_EQ(parsed.too_deep, !row.ok) << row.text.substr(0, 80);
    if (!row.ok) {
      EXPECT_EQ(parsed.error, "JSON nested deeper than 512 levels");
    }
  }
}

TEST(RequestJson, AHundredThousandLevelsAreRefusedAndTheIdReadBeforeThemKept) {
  const auto parsed = parse_request_json(request_with_arrays(100000));
  ASSERT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.too_deep);
  EXPECT_EQ(parsed.value["id"], 7);
  // Dropping the partial value must not recurse either; reaching here is the test.
}

TEST(RequestJson, AcceptedTextsGiveTheSameValueAsThePlainReader) {
  for (const std::string text : {R"({"id":1,"cmd":"scan_folder","args":{"path":"/home","depth":2}})",
                                 R"(["x",{"json":{"a":[1,2.5,null]}}])", R"("just a string")", "  17 ",
                                 R"({"data":[0,255,128],"u":18446744073709551615,"neg":-3})"}) {
    const auto parsed = parse_request_json(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error;
    EXPECT_EQ(parsed.value, json::parse(text)) << text;
  }
}

TEST(RequestJson, SyntaxErrorsCarryTheReadersOwnText) {
  for (const std::string text :
       {"this is not json", R"({"id":1,"cmd":)", R"({"a":1} trailing)", "", "[1,]"}) {
    const auto parsed = parse_request_json(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.too_deep) << text;
    try {
      const json accepted = json::parse(text);
      ADD_FAILURE() << "the plain reader accepted " << text << " as " << accepted.dump();
    } catch (const json::parse_error& e) {
      EXPECT_EQ(parsed.error, e.what()) << text;
    }
  }
}

}  // namespace
}  // namespace kova::commands
