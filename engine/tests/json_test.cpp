// The bounded reader every outside JSON text goes through.
#include <gtest/gtest.h>

#include <string>

#include "korvane/json.h"

namespace korvane {
namespace {

std::string nested(char open, char close, int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) {
    text.push_back(open);
    if (open == '{' && i + 1 < depth) text += "\"a\":";
  }
  for (int i = 0; i < depth; ++i) text.push_back(close);
  return text;
}

TEST(JsonReading, NestingIsCountedBeforeParsingAndStringsDoNotCount) {
  struct Case {
    const char* name;
    std::string text;
    int limit;
    JsonReadFailure expected;
  };
  const Case cases[] = {
      {"arrays at the limit", nested('[', ']', 64), 64, JsonReadFailure::None},
      {"arrays one past the limit", nested('[', ']', 65), 64, JsonReadFailure::TooDeep},
      {"objects one past the limit", nested('{', '}', 65), 64, JsonReadFailure::TooDeep},
      {"60,000 arrays (used to overflow the stack when written out)", nested('[', ']', 60000), 64,
       JsonReadFailure::TooDeep},
      {"60,000 unclosed arrays", std::string(60000, '['), 64, JsonReadFailure::TooDeep},
      {"brackets inside a string", "{\"a\":\"" + std::string(500, '[') + "\"}", 64, JsonReadFailure::None},
      {"an escaped quote keeps the string open", "[\"\\\"[[[[\"]", 2, JsonReadFailure::None},
      {"a lower limit where a format asks for one", nested('[', ']', 4), 3, JsonReadFailure::TooDeep},
      {"stray closers never let a later opening through", "]]]]" + nested('[', ']', 3), 2,
       JsonReadFailure::TooDeep},
      {"not JSON", "{\"a\":", 64, JsonReadFailure::Invalid},
  };
  for (const Case& c : cases) {
    JsonReadFailure failure = JsonReadFailure::Invalid;
    auto value = parseJson(c.text, c.limit, &failure);
    EXPECT_EQ(failure, c.expected) << c.name;
    EXPECT_EQ(value.has_value(), c.expected == JsonReadFailure::None) << c.name;
  }
}

TEST(JsonReading, AValueWithinTheLimitIsWrittenBackAsRead) {
  std::string text = nested('[', ']', JSON_DEPTH_LIMIT);
  auto value = parseJson(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->dump(), text);
}

}  // namespace
}  // namespace korvane
