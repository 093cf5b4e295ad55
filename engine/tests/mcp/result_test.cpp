// The conversions the bridge applies to what agents send and to what tools answer.
#include <gtest/gtest.h>

#include "mcp/instructions.h"
#include "mcp/result.h"
#include "mcp/tool_list.h"

namespace rk::bridge {
namespace {

TEST(TextResult, SendsTextAsItIsAndOtherValuesAsTwoSpaceJson) {
  // The inner quotes are escaped once, by dump() on the whole result. Text that had itself been
  // turned into JSON would carry a second pair of quotes. Comparing the full string also fixes the
  // key order.
  EXPECT_EQ(textResult("plain \"words\"").dump(),
            R"({"content":[{"type":"text","text":"plain \"words\""}],"isError":false})");
  const Json value = Json::parse(R"({"ok":true,"b":[],"c":{},"d":[1,{"e":"é"}]})");
  EXPECT_EQ(textResult(value, true)["content"][0]["text"],
            "{\n  \"ok\": true,\n  \"b\": [],\n  \"c\": {},\n  \"d\": [\n    1,\n    {\n"
            "      \"e\": \"é\"\n    }\n  ]\n}");
  // The flag comes from the second argument, not from the value, whose own "ok" is true here.
  EXPECT_EQ(textResult(value, true)["isError"], true);
}

TEST(TextResult, ARefusalIsExactlyAnObjectWhoseOkIsFalse) {
  // Only the boolean false counts, so 0 and "false" are no refusals. An array is not searched for
  // one inside it, and values that are not objects must be answered without throwing.
  const std::vector<std::pair<const char*, bool>> cases{
      {R"({"ok":false,"error":"x"})", true},
      {R"({"ok":true})", false},
      {R"({"result":1})", false},
      {R"({"ok":0})", false},
      {R"({"ok":"false"})", false},
      {R"([{"ok":false}])", false},
      {R"("ok false")", false},
      {"null", false},
  };
  for (const auto& [text, refused] : cases)
    EXPECT_EQ(isRefusal(Json::parse(text)), refused) << text;
}

TEST(AgentValues, MembersTurnIntoTextTheWayALooselyTypedCallerReadsThem) {
  const Json args = Json::parse(
      R"({"s":"abc","i":25,"f":2.5,"w":25.0,"t":true,"n":null,"a":[1,"x",null],"o":{"k":1}})");
  // These match JavaScript's String(): 25.0 loses its fraction, and a null inside an array becomes
  // empty text, so [1,"x",null] gives "1,x,". A null member reads "null", while an absent one
  // reads "".
  const std::vector<std::pair<const char*, const char*>> cases{
      {"s", "abc"},    {"i", "25"},   {"f", "2.5"},  {"w", "25"},
      {"t", "true"},   {"n", "null"}, {"a", "1,x,"}, {"o", "[object Object]"},
      {"missing", ""},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(memberText(args, key), text) << key;
  // Arguments that are not an object read as if the member were absent.
  EXPECT_EQ(memberText(Json::array({1}), "s"), "");

  const Json given = Json::parse(R"({"e":"","z":0,"f":false,"n":null,"s":"4:3","one":1,"o":{}})");
  // An explicit 0 or false counts as not given, so isGiven cannot tell it from a missing member.
  for (const char* key : {"e", "z", "f", "n", "missing"}) EXPECT_FALSE(isGiven(given, key)) << key;
  for (const char* key : {"s", "one", "o"}) EXPECT_TRUE(isGiven(given, key)) << key;
}

TEST(AgentValues, TrimRemovesUnicodeSpaceAndRouteSegmentsEscapeAllButTheSafeSet) {
  // The last three kinds of space take several bytes in UTF-8, so trimming has to go by whole
  // characters. The space inside the name stays.
  EXPECT_EQ(trimText(" \t\u00a0\u3000 My cut \u2028\n"), "My cut");
  EXPECT_EQ(trimText(" \u00a0 "), "");
  EXPECT_EQ(trimText("x"), "x");
  EXPECT_EQ(encodeRouteSegment("p_20240101_ab12"), "p_20240101_ab12");
  // Escaping the slash keeps the value a single segment, and escaping % itself lets decoding
  // restore the original.
  EXPECT_EQ(encodeRouteSegment("a/b c%d"), "a%2Fb%20c%25d");
  EXPECT_EQ(encodeRouteSegment("-_.!~*'()"), "-_.!~*'()");
  // Each UTF-8 byte is escaped on its own, so one character gives two escapes.
  EXPECT_EQ(encodeRouteSegment("é"), "%C3%A9");
}

TEST(ToolList, EveryCatalogSchemaBecomesAnObjectSchema) {
  const Json empty = Json::parse(R"({"type":"object","properties":{}})");
  EXPECT_EQ(toObjectSchema(nullptr), empty);
  // Unless "type" is exactly the string "object", the whole schema is replaced, its properties
  // included. Otherwise it is kept, unknown keys too, and gains only a missing "properties", added
  // at the end.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"type":["object","null"],"properties":{"a":{}}})",
       R"({"type":"object","properties":{}})"},
      {R"({"type":"string"})", R"({"type":"object","properties":{}})"},
      {R"({"properties":{"a":{}}})", R"({"type":"object","properties":{}})"},
      {R"({"type":"object","required":["a"]})",
       R"({"type":"object","required":["a"],"properties":{}})"},
      {R"({"type":"object","properties":{"a":{"type":"integer","maximum":3}},"x-kind":"edit"})",
       R"({"type":"object","properties":{"a":{"type":"integer","maximum":3}},"x-kind":"edit"})"},
  };
  for (const auto& [in, out] : cases) {
    const Json schema = Json::parse(in);
    EXPECT_EQ(toObjectSchema(&schema).dump(), Json::parse(out).dump()) << in;
  }
}

TEST(ToolList, ManageProjectIsDescribedForAgentsThatStartWithNothingOpen) {
  const Json tool = manageProjectTool();
  EXPECT_EQ(tool["name"], "manage_project");
  EXPECT_EQ(tool["description"],
            "List, open, or create ReelKite projects. An MCP session may begin with NO project "
            "open, and every other tool acts on the open one — so call this with action='list' "
            "and then action='open' before reading or editing a timeline. action='current' "
            "reports what is open.");
  EXPECT_EQ(tool["inputSchema"].dump(),
            R"({"type":"object","properties":{"action":{"type":"string"},"id":{"type":"string"},)"
            R"("name":{"type":"string"},"aspect":{"type":"string"},"fps":{"type":"number"}},)"
            R"("required":["action"]})");
}

TEST(Instructions, TheTwoSectionsFollowTheTrimmedPromptOrStandAlone) {
  const std::string sections = std::string(PROJECT_NAVIGATION) + "\n\n" + std::string(COST_POLICY);
  EXPECT_EQ(composeInstructions(""), sections);
  // A prompt of nothing but whitespace counts as empty, so no blank lines precede the sections.
  EXPECT_EQ(composeInstructions("  \n "), sections);
  EXPECT_EQ(composeInstructions("\n  Be brief.\n"), "Be brief.\n\n" + sections);
  // Adding or removing a line break in either text means changing its count here.
  EXPECT_EQ(std::count(PROJECT_NAVIGATION.begin(), PROJECT_NAVIGATION.end(), '\n'), 4);
  EXPECT_EQ(std::count(COST_POLICY.begin(), COST_POLICY.end(), '\n'), 9);
}

}  // namespace
}  // namespace rk::bridge
