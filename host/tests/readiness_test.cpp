// desktop_status's readiness record against a tiny HTTP server of
// the test on 127.0.0.1: one table row per edge case of the Part.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "readiness.h"
#include "test_http_server.h"

namespace korvane::host {
namespace {

using testhttp::TestAnswer;
using testhttp::TestHttpServer;

// One table row: the answer the server gives and the record checkReadiness must make of it. The
// name ends up in the gtest test name, so it must be unique and hold only letters, digits and
// underscores.
struct Case {
  const char* name;
  TestAnswer answer;
  DesktopStatus expected;
};

// Expected record for an answer that could be read. The message is READY_MESSAGE even when online
// is false, so OkFalse expects an offline record with the ready text; rows for faults use
// faultStatus instead.
DesktopStatus ready(bool online, std::optional<std::string> version = std::nullopt,
                    std::optional<std::string> identity = std::nullopt,
                    std::optional<std::int64_t> schema = std::nullopt) {
  return DesktopStatus{online, std::move(version), std::move(identity), schema, READY_MESSAGE};
}

std::vector<Case> cases() {
  // 71680 spaces, more than the 65536 bytes a body may have. In BodyTooLarge they sit between true
  // and the closing brace, where JSON allows blanks, so size alone makes that body fail. In
  // Unavailable503LargeBody the status must win over the size.
  const std::string big(70 * 1024, ' ');
  // Only a literal true in ok gives online, and a field of the wrong type becomes nullopt without
  // touching online. schemaVersion must be written as an integer and fit 64 signed bits:
  // 9223372036854775807 is kept, 9223372036854775808 is dropped, and so are 2.0 and 1e3 although
  // their values are whole. In the 503 row the body says ok true, yet the status decides.
  return {
      {"OkTrueAlone", TestAnswer::json(200, R"({"ok":true})"), ready(true)},
      {"FullAnswer", TestAnswer::json(200, R"({"ok":true,"version":"2.6.0","identityBackend":"sqlite","schemaVersion":3})"),
       ready(true, "2.6.0", "sqlite", 3)},
      {"Created201", TestAnswer::json(201, R"({"ok":true,"version":"2.6.1"})"), ready(true, "2.6.1")},
      {"OkFalse", TestAnswer::json(200, R"({"ok":false,"version":"2.6.0"})"), ready(false, "2.6.0")},
      {"OkStringTrue", TestAnswer::json(200, R"({"ok":"true","version":"2.6.0"})"), ready(false, "2.6.0")},
      {"OkMissing", TestAnswer::json(200, R"({"version":"2.6.0","identityBackend":"postgresql"})"),
       ready(false, "2.6.0", "postgresql")},
      {"OkNumberOne", TestAnswer::json(200, R"({"ok":1})"), ready(false)},
      {"NotAnObject", TestAnswer::json(200, R"([true])"), ready(false)},
      {"SchemaNegative", TestAnswer::json(200, R"({"ok":true,"schemaVersion":-7})"), ready(true, {}, {}, -7)},
      {"SchemaZero", TestAnswer::json(200, R"({"ok":true,"schemaVersion":0})"), ready(true, {}, {}, 0)},
      {"SchemaFractional", TestAnswer::json(200, R"({"ok":true,"schemaVersion":1.5})"), ready(true)},
      {"SchemaWholeFloat", TestAnswer::json(200, R"({"ok":true,"schemaVersion":2.0})"), ready(true)},
      {"SchemaExponent", TestAnswer::json(200, R"({"ok":true,"schemaVersion":1e3})"), ready(true)},
      {"SchemaString", TestAnswer::json(200, R"({"ok":true,"schemaVersion":"3"})"), ready(true)},
      {"SchemaInt64Max", TestAnswer::json(200, R"({"ok":true,"schemaVersion":9223372036854775807})"),
       ready(true, {}, {}, INT64_MAX)},
      {"SchemaInt64Min", TestAnswer::json(200, R"({"ok":true,"schemaVersion":-9223372036854775808})"),
       ready(true, {}, {}, INT64_MIN)},
      {"SchemaJustTooLarge", TestAnswer::json(200, R"({"ok":true,"schemaVersion":9223372036854775808})"), ready(true)},
      {"SchemaHuge", TestAnswer::json(200, R"({"ok":true,"schemaVersion":123456789012345678901234567890})"),
       ready(true)},
      {"SchemaHugeNegative", TestAnswer::json(200, R"({"ok":true,"schemaVersion":-9223372036854775809})"),
       ready(true)},
      {"VersionNumber", TestAnswer::json(200, R"({"ok":true,"version":2.6,"identityBackend":null})"), ready(true)},
      {"NotFound404", TestAnswer::json(404, R"({"error":"no"})"),
       faultStatus("Server returned HTTP 404 Not Found.")},
      {"Unavailable503", TestAnswer::json(503, R"({"ok":true})"),
       faultStatus("Server returned HTTP 503 Service Unavailable.")},
      {"ServerError500", TestAnswer::json(500, "oops"), faultStatus("Server returned HTTP 500 Internal Server Error.")},
      {"StandardReasonNotTheServers", TestAnswer::http(404, "Nope", "x"),
       faultStatus("Server returned HTTP 404 Not Found.")},
      {"RedirectNotFollowed",
       TestAnswer::http(302, "Found", "", "text/plain", "Location: http://example.invalid/ready\r\n"),
       faultStatus("Server returned HTTP 302 Found.")},
      {"Unavailable503LargeBody", TestAnswer::http(503, "Service Unavailable", big, "text/html"),
       faultStatus("Server returned HTTP 503 Service Unavailable.")},
      {"BodyTooLarge", TestAnswer::http(200, "OK", "{\"ok\":true" + big + "}"),
       faultStatus("Invalid readiness response: the body is larger than 65536 bytes.")},
  };
}

class ReadinessTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReadinessTable, AnswerGivesTheRecord) {
  const Case& c = GetParam();
  // The handler runs on the server's thread and reads c by reference; gtest holds the parameter
  // until the test is over, by which time the server's destructor has joined that thread.
  TestHttpServer server([&c](const testhttp::TestRequest&) { return c.answer; });
  const DesktopStatus status = checkReadiness(server.origin());
  EXPECT_EQ(status.online, c.expected.online);
  EXPECT_EQ(status.version, c.expected.version);
  EXPECT_EQ(status.identityBackend, c.expected.identityBackend);
  EXPECT_EQ(status.schemaVersion, c.expected.schemaVersion);
  EXPECT_EQ(status.message, c.expected.message);
}

// With this name function a failing row reads
// EdgeCases/ReadinessTable.AnswerGivesTheRecord/OkFalse instead of ending in a bare index.
INSTANTIATE_TEST_SUITE_P(EdgeCases, ReadinessTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Readiness, AsksGetReadyWithTheDesktopUserAgent) {
  TestHttpServer server([](const testhttp::TestRequest&) { return TestAnswer::json(200, R"({"ok":true})"); });
  checkReadiness(server.origin());
  // The server stores the request before it sends the answer, so the request is there to read once
  // the client has its answer.
  auto request = server.lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/ready");
  EXPECT_EQ(request.headers["user-agent"], "KorvaneDesktop/2.6.0");
}

TEST(Readiness, NonJsonBodyIsAnInvalidResponseWithTheParsersText) {
  // HTML, an empty body, JSON cut off before its closing brace and a bare word: none of them
  // parses, although the status is 200.
  for (const char* body : {"<html>ready</html>", "", "{\"ok\":true", "ok"}) {
    SCOPED_TRACE(body);
    TestHttpServer server([body](const testhttp::TestRequest&) { return TestAnswer::http(200, "OK", body, "text/html"); });
    const DesktopStatus status = checkReadiness(server.origin());
    EXPECT_FALSE(status.online);
    EXPECT_EQ(status.version, std::nullopt);
    EXPECT_EQ(status.schemaVersion, std::nullopt);
    // rfind with start 0 can match only at the front, so this tests for a prefix; the next check
    // wants some reason after it.
    EXPECT_EQ(status.message.rfind("Invalid readiness response: ", 0), 0u) << status.message;
    EXPECT_GT(status.message.size(), std::string("Invalid readiness response: ").size());
    EXPECT_EQ(status.message.find("json.exception"), std::string::npos) << status.message;
  }
}

TEST(Readiness, ServerThatNeverAnswersTimesOutAfterFiveSeconds) {
  // The request is read but no byte comes back, so only the client's own time limit can end the
  // call.
  TestHttpServer server([](const testhttp::TestRequest&) { return TestAnswer::never(); });
  const auto start = std::chrono::steady_clock::now();
  const DesktopStatus status = checkReadiness(server.origin());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(status.online);
  EXPECT_NE(status.message.find("timed out"), std::string::npos) << status.message;
  // The window around five seconds leaves 100 ms below for timer differences and three seconds
  // above for a busy machine. The single request counted afterwards shows that a timeout is not
  // retried.
  EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(8000));
  EXPECT_EQ(server.requestCount(), 1);
}

TEST(Readiness, ClosedPortIsOfflineWithTheClientsText) {
  const DesktopStatus status = checkReadiness("http://127.0.0.1:" + std::to_string(testhttp::closedPort()));
  EXPECT_FALSE(status.online);
  EXPECT_EQ(status.version, std::nullopt);
  // Leaving out the first letter lets both "Connect" and "connect" match.
  EXPECT_NE(status.message.find("onnect"), std::string::npos) << status.message;
}

TEST(Readiness, CancelledCheckGivesUpQuickly) {
  TestHttpServer server([](const testhttp::TestRequest&) { return TestAnswer::never(); });
  // Already set when the check starts. The options hold only a pointer to it, so it must outlive
  // the call.
  std::atomic<bool> cancel{true};
  ReadinessOptions options;
  options.cancel = &cancel;
  const auto start = std::chrono::steady_clock::now();
  const DesktopStatus status = checkReadiness(server.origin(), options);
  EXPECT_FALSE(status.online);
  // Half of the five seconds the timeout test expects, so a pass means that the flag ended the
  // wait and not the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// Whole strings are compared, which fixes the key order, the spacing and that an absent field is
// written as null instead of being left out.
TEST(DesktopStatusJson, KeysInTheSpecsOrderWithNulls) {
  EXPECT_EQ(toJson(ready(true)),
            R"({"online":true,"version":null,"identityBackend":null,"schemaVersion":null,"message":"Ostrelle service is ready."})");
  EXPECT_EQ(toJson(ready(true, "2.6.0", "sqlite", -3)),
            R"({"online":true,"version":"2.6.0","identityBackend":"sqlite","schemaVersion":-3,"message":"Ostrelle service is ready."})");
  EXPECT_EQ(toJson(faultStatus("Server returned HTTP 404 Not Found.")),
            R"({"online":false,"version":null,"identityBackend":null,"schemaVersion":null,"message":"Server returned HTTP 404 Not Found."})");
}

TEST(DesktopStatusJson, InvalidUtf8FromTheServerIsReplacedNotFatal) {
  const DesktopStatus status = statusFromAnswer(200, "{\"ok\":true,\"version\":\"2.6.\\u00e9\"}");
  EXPECT_EQ(status.version, std::optional<std::string>("2.6.\xc3\xa9"));
  // The byte 0xff cannot occur in UTF-8. The check looks only at the text before it, so toJson
  // must return instead of throwing, while the replacement itself is left open.
  DesktopStatus broken = ready(true, std::string("2.6.\xff"));
  EXPECT_NE(toJson(broken).find("\"version\":\"2.6."), std::string::npos);
}

TEST(HttpStatusMessage, ThreeDigitsReasonAndFullStop) {
  EXPECT_EQ(httpStatusMessage(503), "Server returned HTTP 503 Service Unavailable.");
  EXPECT_EQ(httpStatusMessage(404), "Server returned HTTP 404 Not Found.");
  EXPECT_EQ(httpStatusMessage(418), "Server returned HTTP 418 I'm a teapot.");
  // 599 has no standard reason phrase, so the full stop follows the number with no blank between.
  EXPECT_EQ(httpStatusMessage(599), "Server returned HTTP 599.");
}

}  // namespace
}  // namespace korvane::host
