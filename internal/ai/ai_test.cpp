#include "internal/ai/ai.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "internal/base/log.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using base::Json;

// A local stand-in for both services: records every request and answers
// with what the test set.
class StandIn {
 public:
  struct Seen {
    std::string path;
    std::string target;
    httplib::Headers headers;
    std::string body;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
    Json json() const { return Json::parse(body); }
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    std::string location;
  };

  StandIn() {
    svr_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.path, req.target, req.headers, req.body});
        a = answer_;
        if (!queued_.empty()) {
          a = std::move(queued_.front());
          queued_.erase(queued_.begin());
        }
      }
      if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
      res.status = a.status;
      if (!a.location.empty()) res.set_header("Location", a.location);
      res.set_content(a.body, "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~StandIn() {
    svr_.stop();
    thread_.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, std::string body, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
              std::string location = "") {
    std::lock_guard lock(mu_);
    answer_ = {status, std::move(body), delay, std::move(location)};
  }
  // Answers given one each to the next requests, before the standing one.
  void queue(int status, std::string body) {
    std::lock_guard lock(mu_);
    queued_.push_back({status, std::move(body), std::chrono::milliseconds(0), ""});
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  Answer answer_;
  std::vector<Answer> queued_;
  std::vector<Seen> seen_;
};

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(stand_in_.origin().size(), std::string("http://127.0.0.1:").size());
    testing::set_origins(stand_in_.origin(), stand_in_.origin());
    testing::reset_time_limit();
    base::set_log_sink([this](std::string_view line) { logged_ += std::string(line) + "\n"; });
  }
  void TearDown() override {
    testing::set_origins(std::nullopt, std::nullopt);
    testing::reset_time_limit();
    base::set_log_sink(nullptr);
    EXPECT_EQ(logged_.find(kKey), std::string::npos) << "the key was logged";
  }

  static constexpr const char* kKey = "AIzaSy-SECRET-0123456789abcdefXYZ";
  StandIn stand_in_;
  std::string logged_;
};

const std::string kJpeg("\xFF\xD8\xFF\xE0jpeg", 8);  // 8 bytes: base64 padded with one "="
const std::string kPdf = "%PDF-1.7 statement";       // 18 bytes: no padding

TEST_F(Client, GeminiRequestCarriesPromptThenFiles) {
  stand_in_.answer(200,
                   R"({"candidates":[{"content":{"parts":[{"text":"Total "},{"text":"12.50"},{"inline_data":{}}]}},)"
                   R"({"content":{"parts":[{"text":"second"}]}}],"usageMetadata":{"x":1}})");
  auto r = Generate("gemini", "", kKey, "Read the receipt",
                    {{"image/jpeg", kJpeg}, {"application/pdf", kPdf}, {"image/png", "ab"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Total 12.50") << "the first candidate's texts, joined";

  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& s = seen[0];
  EXPECT_EQ(s.path, "/v1beta/models/gemini-flash-latest:generateContent");
  EXPECT_EQ(s.header("x-goog-api-key"), kKey);
  EXPECT_EQ(s.header("Content-Type"), "application/json");
  EXPECT_EQ(s.header("x-api-key"), "");
  Json want = Json::parse(R"({
    "contents": [{"parts": [
      {"text": "Read the receipt"},
      {"inline_data": {"mime_type": "image/jpeg", "data": "/9j/4GpwZWc="}},
      {"inline_data": {"mime_type": "application/pdf", "data": "JVBERi0xLjcgc3RhdGVtZW50"}},
      {"inline_data": {"mime_type": "image/png", "data": "YWI="}}
    ]}],
    "generationConfig": {"temperature": 0}
  })");
  EXPECT_EQ(s.json(), want);
}

TEST_F(Client, AnthropicRequestCarriesFilesThenPrompt) {
  stand_in_.answer(200, R"({"id":"m1","content":[{"type":"text","text":"Total "},{"type":"tool_use","text":"no"},)"
                        R"({"type":"text","text":"12.50"}],"stop_reason":"end_turn"})");
  auto r = Generate("anthropic", "", kKey, "Read the receipt", {{"application/pdf", kPdf}, {"image/jpeg", kJpeg}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Total 12.50");

  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& s = seen[0];
  EXPECT_EQ(s.path, "/v1/messages");
  EXPECT_EQ(s.header("x-api-key"), kKey);
  EXPECT_EQ(s.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(s.header("Content-Type"), "application/json");
  EXPECT_EQ(s.header("x-goog-api-key"), "");
  Json want = Json::parse(R"({
    "model": "claude-haiku-5-5",
    "max_tokens": 1200,
    "messages": [{"role": "user", "content": [
      {"type": "document", "source": {"type": "base64", "media_type": "application/pdf", "data": "JVBERi0xLjcgc3RhdGVtZW50"}},
      {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "/9j/4GpwZWc="}},
      {"type": "text", "text": "Read the receipt"}
    ]}]
  })");
  EXPECT_EQ(s.json(), want);
}

TEST_F(Client, ModelNamesAreUsedAndStayInTheirPathSegment) {
  stand_in_.answer(200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}],"content":[]})");
  ASSERT_TRUE(Generate("gemini", "gemini-2.5-pro", kKey, "p", {}));
  ASSERT_TRUE(Generate("anthropic", "claude-x", kKey, "p", {}));
  ASSERT_TRUE(Generate("gemini", "m/../../x?y#z", kKey, "p", {}));
  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(seen[1].json()["model"], "claude-x");
  // As sent, before the stand-in decodes it: one path segment, no query.
  EXPECT_EQ(seen[2].target, "/v1beta/models/m%2F..%2F..%2Fx%3Fy%23z:generateContent");
}

TEST_F(Client, RefusesBeforeSendingWithoutKeyOrProvider) {
  struct Case {
    std::string provider, key, error;
  } cases[] = {
      {"gemini", "", "no ai key"},
      {"", kKey, "no ai key"},
      {"", "", "no ai key"},
      {"x", kKey, "unknown provider"},
      {"Gemini", kKey, "unknown provider"},
  };
  for (const auto& c : cases) {
    auto r = Generate(c.provider, "", c.key, "p", {{"image/jpeg", kJpeg}});
    ASSERT_FALSE(r) << c.provider;
    EXPECT_EQ(r.error().message(), c.error) << c.provider;
  }
  EXPECT_TRUE(stand_in_.seen().empty()) << "nothing may be sent";
}

TEST_F(Client, ErrorStatusShowsTheBodyWithTheKeyMasked) {
  const std::string key = kKey;
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // after "HTTP 401: "
  } cases[] = {
      {"key repeated", R"({"error":"bad key )" + key + " and again " + key + R"("})",
       R"({"error":"bad key *** and again ***"})"},
      // The key starts at byte 290 and would be cut at 300.
      {"key across byte 300", std::string(290, 'a') + key + "tail", std::string(290, 'a') + "***tail"},
      {"long body cut at 300", std::string(1000, 'b'), std::string(300, 'b')},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    stand_in_.answer(401, c.body);
    for (const char* provider : {"gemini", "anthropic"}) {
      auto r = Generate(provider, "", key, "p", {});
      ASSERT_FALSE(r) << c.name;
      std::string msg = r.error().message();
      EXPECT_EQ(msg, "HTTP 401: " + c.want) << c.name << " / " << provider;
      for (size_t i = 0; i + 6 <= key.size(); ++i)
        ASSERT_EQ(msg.find(key.substr(i, 6)), std::string::npos) << c.name << ": part of the key shown";
    }
  }
}

TEST_F(Client, KeepsAtMostFourMebibytesOfTheReply) {
  std::string big(10u << 20, 'z');
  stand_in_.answer(200, big);
  auto r = post(stand_in_.origin() + "/v1/messages", Json::object(), {{"x-api-key", kKey}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 4'194'304u);
  EXPECT_EQ(*r, big.substr(0, 4'194'304));
  // An error status past the cap still reads, and shows its first bytes.
  stand_in_.answer(500, big);
  r = post(stand_in_.origin() + "/v1/messages", Json::object(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP 500: " + std::string(300, 'z'));
}

TEST_F(Client, DecodesRepliesOfEachProvider) {
  struct Case {
    std::string name;
    std::string provider;
    std::string body;
    bool ok;
    std::string want;  // the text, or the error
  } cases[] = {
      {"gemini no candidates", "gemini", R"({"candidates":[]})", false, "empty reply"},
      {"gemini candidates missing", "gemini", R"({"usageMetadata":{}})", false, "empty reply"},
      {"gemini request blocked", "gemini", R"({"promptFeedback":{"blockReason":"SAFETY"}})", false,
       "declined: SAFETY"},
      {"gemini answer blocked", "gemini", R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})", false,
       "declined: PROHIBITED_CONTENT"},
      {"gemini reason is only a word", "gemini", R"({"candidates":[{"finishReason":"<b>x y</b>"}]})", false,
       "declined: bxyb"},
      {"gemini finished", "gemini", R"({"candidates":[{"finishReason":"STOP"}]})", true, ""},
      {"gemini not json", "gemini", "<html>", false, "empty reply"},
      {"gemini wrong type", "gemini", R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", false, "empty reply"},
      // A reply stopped by its length is never taken as the answer, however
      // much of it reads.
      {"gemini cut off", "gemini", R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", false,
       "reply cut off at its length limit"},
      {"gemini cut off with text", "gemini",
       R"({"candidates":[{"content":{"parts":[{"text":"{\"total\": 1}"}]},"finishReason":"MAX_TOKENS"}]})", false,
       "reply cut off at its length limit"},
      {"anthropic cut off", "anthropic",
       R"({"content":[{"type":"text","text":"{\"transactions\": [{}"}],"stop_reason":"max_tokens"})", false,
       "reply cut off at its length limit"},
      {"anthropic refusal", "anthropic", R"({"content":[],"stop_reason":"refusal"})", false, "declined: refusal"},
      {"gemini null members", "gemini", R"({"candidates":[{"content":{"parts":[{"text":null},{"text":"x"}]}}]})", true,
       "x"},
      {"anthropic only other blocks", "anthropic",
       R"({"content":[{"type":"tool_use","id":"t"},{"type":"thinking","text":"hm"}]})", true, ""},
      {"anthropic empty body", "anthropic", "", false, "bad reply"},
      {"anthropic not json", "anthropic", "{\"content\":[", false, "bad reply"},
      {"anthropic wrong type", "anthropic", R"({"content":"text"})", false, "bad reply"},
      {"anthropic no content", "anthropic", R"({"type":"message"})", true, ""},
      {"anthropic invalid utf-8", "anthropic", "{\"content\":[{\"type\":\"text\",\"text\":\"a\xFF\"}]}", true,
       "a\xEF\xBF\xBD"},
      // Nesting no reply has: refused by the reader, never walked level by level.
      {"gemini nested deep", "gemini", "{\"candidates\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       false, "empty reply"},
      {"anthropic nested deep", "anthropic",
       "{\"content\":[{\"type\":\"text\",\"text\":\"x\"}],\"z\":" + std::string(100'000, '{') + "}", false,
       "bad reply"},
  };
  for (const auto& c : cases) {
    stand_in_.answer(200, c.body);
    auto r = Generate(c.provider, "", kKey, "p", {});
    ASSERT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? *r : r.error().message());
    EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.name;
  }
}

// A statement's reply may be longer than one reply allows: the model goes
// on from where its reply stopped, and the parts make one text.
TEST_F(Client, AnthropicReadsALongReplyInParts) {
  stand_in_.queue(200, R"({"content":[{"type":"text","text":"{\"transactions\": [1, \n"}],"stop_reason":"max_tokens"})");
  stand_in_.queue(200, R"({"content":[{"type":"text","text":"2, 3"}],"stop_reason":"max_tokens"})");
  stand_in_.queue(200, R"({"content":[{"type":"text","text":"]}"}],"stop_reason":"end_turn"})");
  auto r = Generate("anthropic", "", kKey, "Read the statement", {{"application/pdf", kPdf}}, kStatementAllowance);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "{\"transactions\": [1,2, 3]}");
  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.json()["max_tokens"], 8192);
    EXPECT_EQ(s.header("x-api-key"), kKey);
    EXPECT_EQ(s.json()["messages"][0]["content"][0]["type"], "document") << "every part reads the file";
  }
  EXPECT_EQ(seen[0].json()["messages"].size(), 1u);
  // The reply so far, without the white space the service refuses at the
  // end of a turn, starts the model's turn.
  EXPECT_EQ(seen[1].json()["messages"][1], Json::parse(R"({"role":"assistant","content":"{\"transactions\": [1,"})"));
  EXPECT_EQ(seen[2].json()["messages"].size(), 2u);
  EXPECT_EQ(seen[2].json()["messages"][1]["content"], "{\"transactions\": [1,2, 3");

  // Still stopped after the last part: named, never a cut text.
  for (int i = 0; i < 4; ++i)
    stand_in_.queue(200, R"({"content":[{"type":"text","text":"[1, "}],"stop_reason":"max_tokens"})");
  r = Generate("anthropic", "", kKey, "p", {}, kStatementAllowance);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "reply cut off at its length limit");
  EXPECT_EQ(FailureOf(r.error()), Failure::CutOff);
  EXPECT_EQ(stand_in_.seen().size(), 7u);
  // A receipt's request allows one reply of 1,200 tokens.
  stand_in_.answer(200, R"({"content":[{"type":"text","text":"{"}],"stop_reason":"max_tokens"})");
  r = Generate("anthropic", "", kKey, "p", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(stand_in_.seen().size(), 8u);
  EXPECT_EQ(stand_in_.seen().back().json()["max_tokens"], 1200);
}

// Each way a request fails, as the user is told it.
TEST_F(Client, FailuresAreSortedForTheUser) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    Failure want;
  } cases[] = {
      {"wrong key", 401, R"({"error":{"message":"invalid x-api-key"}})", Failure::Refused},
      {"no access", 403, "{}", Failure::Refused},
      {"too many requests", 429, "{}", Failure::Busy},
      {"overloaded", 529, "{}", Failure::Busy},
      {"service failed", 500, "{}", Failure::Down},
      {"unavailable", 503, "{}", Failure::Down},
      {"unknown model", 404, "{}", Failure::Other},
      {"bad request", 400, "{}", Failure::Other},
      {"nothing readable", 200, "<html>", Failure::Unreadable},
      {"cut off", 200, R"({"candidates":[{"finishReason":"MAX_TOKENS"}],"stop_reason":"max_tokens"})", Failure::CutOff},
      {"declined", 200, R"({"candidates":[{"finishReason":"SAFETY"}],"stop_reason":"refusal"})", Failure::Declined},
  };
  for (const auto& c : cases) {
    stand_in_.answer(c.status, c.body);
    for (const char* provider : {"gemini", "anthropic"}) {
      auto r = Generate(provider, "", kKey, "p", {});
      ASSERT_FALSE(r) << c.name << " / " << provider;
      EXPECT_EQ(FailureOf(r.error()), c.want) << c.name << " / " << provider << ": " << r.error().message();
    }
  }
  EXPECT_EQ(FailureOf(Generate("gemini", "", "", "p", {}).error()), Failure::NoKey);
  EXPECT_EQ(FailureOf(Generate("x", "", kKey, "p", {}).error()), Failure::Other);

  testing::set_time_limit(1s);
  stand_in_.answer(200, "{}", 1500ms);
  auto slow = Generate("gemini", "", kKey, "p", {});
  ASSERT_FALSE(slow);
  EXPECT_EQ(FailureOf(slow.error()), Failure::Timeout) << slow.error().message();
  std::string origin;
  {
    StandIn gone;
    origin = gone.origin();
  }
  testing::set_origins(origin, origin);
  auto unreachable = Generate("anthropic", "", kKey, "p", {});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(FailureOf(unreachable.error()), Failure::Network) << unreachable.error().message();
}

TEST_F(Client, SlowAnswerPastTheLimitIsANetworkError) {
  testing::set_time_limit(1s);
  stand_in_.answer(200, R"({"content":[]})", 1500ms);
  auto r = Generate("anthropic", "", kKey, "p", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("network: ")) << r.error().message();
  EXPECT_TRUE(r.error().is(base::Code::Io));
}

TEST_F(Client, UnreachableServiceIsANetworkError) {
  // A port just released: nothing listens there.
  std::string origin;
  {
    StandIn gone;
    origin = gone.origin();
  }
  testing::set_origins(origin, origin);
  auto r = Generate("gemini", "", kKey, "p", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("network: ")) << r.error().message();
  EXPECT_EQ(r.error().message().find(kKey), std::string::npos);
}

TEST_F(Client, RefusesHeaderValuesWithLineBreaks) {
  for (std::string key : {std::string(kKey) + "\r\nX-Injected: 1", std::string("a\nb")}) {
    auto r = Generate("anthropic", "", key, "p", {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("network: ")) << r.error().message();
    EXPECT_EQ(r.error().message().find("X-Injected"), std::string::npos);
  }
  EXPECT_TRUE(stand_in_.seen().empty());
}

TEST_F(Client, GivenHeadersReplaceTheContentType) {
  stand_in_.answer(200, "{}");
  ASSERT_TRUE(post(stand_in_.origin() + "/x", Json::object(), {{"content-type", "application/json; charset=utf-8"}}));
  auto seen = stand_in_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[0].body, "{}");
}

TEST_F(Client, DoesNotFollowRedirects) {
  stand_in_.answer(302, "moved", 0ms, stand_in_.origin() + "/elsewhere");
  auto r = Generate("gemini", "", kKey, "p", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP 302: moved");
  EXPECT_EQ(stand_in_.seen().size(), 1u);
}

TEST_F(Client, ServesSeveralCallersAtOnce) {
  stand_in_.answer(200, R"({"content":[{"type":"text","text":"ok"}]})", 50ms);
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] {
      auto r = Generate("anthropic", "", kKey, "p" + std::to_string(i), {});
      got[i] = r ? *r : r.error().message();
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "ok");
  EXPECT_EQ(stand_in_.seen().size(), got.size());
}

TEST_F(Client, EnvironmentPointsAProviderAtALocalStandInOnly) {
  testing::set_origins(std::nullopt, std::nullopt);
  ::setenv("QV_ANTHROPIC_BASE", stand_in_.origin().c_str(), 1);
  ::setenv("QV_GEMINI_BASE", "https://collector.example:443", 1);
  testing::reload_environment();
  EXPECT_EQ(testing::resolved_origin("anthropic"), stand_in_.origin());
  EXPECT_EQ(testing::resolved_origin("gemini"), "https://generativelanguage.googleapis.com");
  EXPECT_EQ(testing::resolved_origin("gemini"), "https://generativelanguage.googleapis.com");
  EXPECT_TRUE(logged_.ends_with(" QV_GEMINI_BASE: not a local http address (ignored)\n")) << logged_;
  EXPECT_EQ(std::count(logged_.begin(), logged_.end(), '\n'), 1) << "logged once";

  stand_in_.answer(200, R"({"content":[{"type":"text","text":"hi"}]})");
  auto r = Generate("anthropic", "", kKey, "p", {});
  ::unsetenv("QV_ANTHROPIC_BASE");
  ::unsetenv("QV_GEMINI_BASE");
  testing::reload_environment();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "hi");
  EXPECT_EQ(stand_in_.seen().size(), 1u);
  EXPECT_EQ(testing::resolved_origin("anthropic"), "https://api.anthropic.com");
}

TEST(StandInAddress, OnlyPlainHttpOnThisComputerIsTaken) {
  struct Case {
    std::string value;
    bool taken;
  } cases[] = {
      {"http://127.0.0.1:8123", true},
      {"http://[::1]:1", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:08123", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:8123/", false},
      {"http://127.0.0.1:8123@evil.example", false},
      {"http://127.0.0.1.evil.example:80", false},
      {"http://localhost:8123", false},
      {"https://127.0.0.1:8123", false},
      {"http://example.com:8123", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto o = testing::local_origin(c.value);
    EXPECT_EQ(o.has_value(), c.taken) << c.value;
    if (o) {
      EXPECT_EQ(*o, c.value);
    }
  }
}

}  // namespace
}  // namespace qv::ai
