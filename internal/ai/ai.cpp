// Requests to the two language-model services over libcurl, and the
// readers of their replies.
#include "internal/ai/ai.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "internal/base/crypto.h"
#include "internal/base/log.h"
#include "internal/base/text.h"

namespace qv::ai {
namespace {

// Everything fixed about the two services, in one place. The environment
// variable may point a provider at a local stand-in for browser tests.
struct Provider {
  const char* origin;
  const char* path;
  const char* default_model;
  const char* env;
};
constexpr Provider kGemini{"https://generativelanguage.googleapis.com", "/v1beta", "gemini-flash-latest",
                           "QV_GEMINI_BASE"};
constexpr Provider kAnthropic{"https://api.anthropic.com", "/v1", "claude-haiku-5-5", "QV_ANTHROPIC_BASE"};
constexpr const char* kAnthropicVersion = "2023-06-01";
constexpr size_t kErrorBodyBytes = 300;
constexpr std::string_view kCutOff = "reply cut off at its length limit";
constexpr std::string_view kDeclined = "declined: ";

struct Settings {
  std::mutex mu;
  std::optional<std::string> gemini, anthropic;          // test overrides
  std::optional<std::string> gemini_env, anthropic_env;  // read on first use
  std::chrono::milliseconds limit = kTimeLimit;
};
Settings& settings() {
  static Settings s;
  return s;
}

// The origin named by the provider's environment variable. Only a
// plain-http address on this computer is taken: anything else would send the
// key somewhere else, or over the network in the clear.
std::string env_origin(const Provider& p) {
  const char* v = std::getenv(p.env);
  if (!v || !*v) return p.origin;
  if (auto local = testing::local_origin(v)) return *local;
  base::logf("{}: not a local http address (ignored)", p.env);
  return p.origin;
}

std::string origin(const Provider& p) {
  const bool g = &p == &kGemini;
  std::lock_guard lock(settings().mu);
  const auto& override = g ? settings().gemini : settings().anthropic;
  if (override) return *override;
  // Read once per process (or per reload in tests), so an ignored value
  // is logged once.
  auto& env = g ? settings().gemini_env : settings().anthropic_env;
  if (!env) env = env_origin(p);
  return *env;
}

std::chrono::milliseconds time_limit() {
  std::lock_guard lock(settings().mu);
  return settings().limit;
}

bool is_loopback(std::string_view url) {
  return url.starts_with("http://127.0.0.1:") || url.starts_with("http://[::1]:");
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body as it arrives: kept up to the cap, the rest accepted and
// dropped, so the transfer completes and its status can still be read.
size_t keep_body(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t len = size * n;
  if (body->size() < kMaxReply) body->append(data, std::min(len, kMaxReply - body->size()));
  return len;
}

const std::string* find_header(const std::map<std::string, std::string>& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (base::text::ascii_equal_fold(k, name)) return &v;
  return nullptr;
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  if (what.empty()) return s;
  std::string out;
  size_t from = 0;
  for (size_t at; (at = s.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(s, from, at - from);
    out.append(with);
  }
  out.append(s, from);
  return out;
}

// A model name becomes one path segment: any byte outside the unreserved
// set is percent-encoded, so no typed name can reach another path or a query.
std::string path_segment(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string b64(std::string_view data) { return base::base64_encode(base::as_bytes(data)); }

base::Error network(std::string text) { return base::Error::io(std::move(text)).wrap("network"); }

// Reply shapes: only the members read. Unknown members are ignored; a
// member of the wrong type fails the whole read.
struct GeminiPart {
  std::string text;
};
struct GeminiContent {
  std::vector<GeminiPart> parts;
};
struct GeminiCandidate {
  GeminiContent content;
  std::string finishReason;
};
struct GeminiFeedback {
  std::string blockReason;
};
struct AnthropicBlock {
  std::string type, text;
};

base::Status read_value(const base::Json& j, GeminiPart& p) {
  return base::json::read_object(
      j, [&](base::json::Fields& f) { f("text", p.text); }, false);
}
base::Status read_value(const base::Json& j, GeminiContent& c) {
  return base::json::read_object(
      j, [&](base::json::Fields& f) { f("parts", c.parts); }, false);
}
base::Status read_value(const base::Json& j, GeminiCandidate& c) {
  return base::json::read_object(
      j, [&](base::json::Fields& f) { f("content", c.content)("finishReason", c.finishReason); }, false);
}
base::Status read_value(const base::Json& j, GeminiFeedback& fb) {
  return base::json::read_object(
      j, [&](base::json::Fields& f) { f("blockReason", fb.blockReason); }, false);
}
base::Status read_value(const base::Json& j, AnthropicBlock& b) {
  return base::json::read_object(
      j, [&](base::json::Fields& f) { f("type", b.type)("text", b.text); }, false);
}

base::Result<base::Json> parse_reply(std::string_view body) {
  if (base::text::valid_utf8(body)) return base::json::parse(body);
  return base::json::parse(base::text::sanitize_utf8(body));
}

base::Error cut_off() { return base::Error::other(std::string(kCutOff)); }

// The service's reason is outside text that ends up before the user: only
// a short word of letters, digits and "_" is kept.
base::Error declined(std::string_view reason) {
  std::string word;
  for (char c : reason.substr(0, 40))
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') word.push_back(c);
  return base::Error::other(std::string(kDeclined) + (word.empty() ? "unknown" : word));
}

// An Anthropic reply: its text blocks joined, and why it stopped.
struct AnthropicReply {
  std::string text, stop;
};
base::Result<AnthropicReply> read_anthropic(std::string_view body) {
  std::vector<AnthropicBlock> content;
  AnthropicReply out;
  auto j = parse_reply(body);
  if (!j || !base::json::read_object(
                *j, [&](base::json::Fields& f) { f("content", content)("stop_reason", out.stop); }, false))
    return base::fail(base::Error::other("bad reply"));
  for (const auto& b : content)
    if (b.type == "text") out.text += b.text;
  return out;
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

base::Result<std::string> post(const std::string& url, const base::Json& body,
                               const std::map<std::string, std::string>& headers) {
  auto payload = base::json::encode(body);
  if (!payload) return base::fail(payload.error().wrap("encode request"));

  // The header texts hold the key: wiped on every way out. curl reads the
  // lines only during the transfer, through list nodes of our own.
  struct Wiped {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> lines;
    ~Wiped() {
      for (auto& [k, v] : fields) base::cleanse(v);
      for (auto& l : lines) base::cleanse(l);
    }
  } h;
  // Content-Type first; a given header of the same name takes its place.
  h.fields = {{"Content-Type", "application/json"}};
  for (const auto& [k, v] : headers) {
    auto same = std::find_if(h.fields.begin(), h.fields.end(),
                             [&](const auto& f) { return base::text::ascii_equal_fold(f.first, k); });
    if (same != h.fields.end())
      *same = {k, v};
    else
      h.fields.emplace_back(k, v);
  }
  for (const auto& [k, v] : h.fields) {
    // A line break in a value would smuggle in headers of its own.
    if (k.empty() || k.find_first_of(":\r\n ") != std::string::npos || v.find_first_of("\r\n") != std::string::npos ||
        v.find('\0') != std::string::npos)
      return base::fail(network(fmt::format("invalid header field {:?}", k)));
    h.lines.push_back(k + ": " + v);
  }
  // curl would otherwise wait for "100 Continue" before sending a body.
  h.lines.push_back("Expect:");
  std::vector<curl_slist> nodes(h.lines.size());
  for (size_t i = 0; i < nodes.size(); ++i)
    nodes[i] = {h.lines[i].data(), i + 1 < nodes.size() ? &nodes[i + 1] : nullptr};

  std::string key;
  base::CleanseOnExit wipe_key(key);
  for (const char* name : {"x-goog-api-key", "x-api-key"}) {
    if (const std::string* v = find_header(headers, name); v && !v->empty()) {
      key = *v;
      break;
    }
  }

  init_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return base::fail(network("cannot start a transfer"));
  std::string reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = handle.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit().count()));
  // A stand-in on this computer is never reached through a proxy.
  if (is_loopback(url)) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload->data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nodes.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return base::fail(network(fmt::format("timed out after {} s", (time_limit().count() + 999) / 1000)));
  if (rc != CURLE_OK) return base::fail(network(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) return reply;
  // Masked before the cut, so a key that straddles the cut leaks no prefix.
  std::string shown = replace_all(std::move(reply), key, "***");
  if (shown.size() > kErrorBodyBytes) shown.resize(kErrorBodyBytes);
  return base::fail(base::Error::other(fmt::format("HTTP {}: {}", status, shown)));
}

base::Result<std::string> read_gemini_reply(std::string_view body) {
  std::vector<GeminiCandidate> candidates;
  GeminiFeedback feedback;
  auto j = parse_reply(body);
  if (!j || !base::json::read_object(
                *j, [&](base::json::Fields& f) { f("candidates", candidates)("promptFeedback", feedback); }, false))
    return base::fail(base::Error::other("empty reply"));
  if (candidates.empty()) {
    // The request itself was blocked: no candidate at all.
    if (!feedback.blockReason.empty()) return base::fail(declined(feedback.blockReason));
    return base::fail(base::Error::other("empty reply"));
  }
  std::string text;
  for (const auto& p : candidates.front().content.parts) text += p.text;
  const std::string& why = candidates.front().finishReason;
  // A cut reply may still read as JSON with lines missing: never taken.
  if (why == "MAX_TOKENS") return base::fail(cut_off());
  if (text.empty() && !why.empty() && why != "STOP") return base::fail(declined(why));
  return text;
}

base::Result<std::string> read_anthropic_reply(std::string_view body) {
  AnthropicReply r = TRY(read_anthropic(body));
  if (r.stop == "max_tokens") return base::fail(cut_off());
  if (r.stop == "refusal") return base::fail(declined(r.stop));
  return std::move(r.text);
}

base::Result<std::string> gemini(std::string_view model, std::string_view key, std::string_view prompt,
                                 const std::vector<InputFile>& files, const Allowance&) {
  std::string url = origin(kGemini) + kGemini.path + "/models/" +
                    (model.empty() ? std::string(kGemini.default_model) : path_segment(model)) + ":generateContent";
  base::Json parts = base::Json::array();
  base::Json text = base::Json::object();
  text["text"] = std::string(prompt);
  parts.push_back(std::move(text));
  for (const auto& f : files) {
    base::Json inline_data = base::Json::object();
    inline_data["mime_type"] = f.Mime;
    inline_data["data"] = b64(f.Data);
    base::Json part = base::Json::object();
    part["inline_data"] = std::move(inline_data);
    parts.push_back(std::move(part));
  }
  base::Json content = base::Json::object();
  content["parts"] = std::move(parts);
  base::Json body = base::Json::object();
  body["contents"] = base::Json::array({std::move(content)});
  body["generationConfig"] = base::Json::object();
  body["generationConfig"]["temperature"] = 0;
  std::map<std::string, std::string> headers = {{"x-goog-api-key", std::string(key)}};
  auto reply = post(url, body, headers);
  base::cleanse(headers["x-goog-api-key"]);
  if (!reply) return base::fail(reply.error());
  return read_gemini_reply(*reply);
}

base::Result<std::string> anthropic(std::string_view model, std::string_view key, std::string_view prompt,
                                    const std::vector<InputFile>& files, const Allowance& allowance) {
  std::string url = origin(kAnthropic) + kAnthropic.path + "/messages";
  base::Json blocks = base::Json::array();
  for (const auto& f : files) {
    base::Json source = base::Json::object();
    source["type"] = "base64";
    source["media_type"] = f.Mime;
    source["data"] = b64(f.Data);
    base::Json block = base::Json::object();
    block["type"] = f.Mime == "application/pdf" ? "document" : "image";
    block["source"] = std::move(source);
    blocks.push_back(std::move(block));
  }
  base::Json text = base::Json::object();
  text["type"] = "text";
  text["text"] = std::string(prompt);
  blocks.push_back(std::move(text));
  base::Json message = base::Json::object();
  message["role"] = "user";
  message["content"] = std::move(blocks);
  base::Json body = base::Json::object();
  body["model"] = model.empty() ? std::string(kAnthropic.default_model) : std::string(model);
  body["max_tokens"] = allowance.tokens;
  body["messages"] = base::Json::array({std::move(message)});

  // A reply stopped by its length goes on from where it stopped: the text
  // so far is the start of the model's turn (without trailing white space,
  // which the service refuses there).
  std::string so_far;
  for (int part = 0; part < std::max(1, allowance.parts); ++part) {
    if (part > 0) {
      so_far.resize(trim_right(so_far).size());
      if (so_far.empty()) break;
      base::Json turn = base::Json::object();
      turn["role"] = "assistant";
      turn["content"] = so_far;
      if (body["messages"].size() > 1) body["messages"].erase(1);
      body["messages"].push_back(std::move(turn));
    }
    std::map<std::string, std::string> headers = {{"anthropic-version", kAnthropicVersion},
                                                  {"x-api-key", std::string(key)}};
    auto reply = post(url, body, headers);
    base::cleanse(headers["x-api-key"]);
    if (!reply) return base::fail(reply.error());
    AnthropicReply r = TRY(read_anthropic(*reply));
    so_far += r.text;
    if (r.stop == "refusal") return base::fail(declined(r.stop));
    if (r.stop != "max_tokens") return so_far;
  }
  return base::fail(cut_off());
}

base::Result<std::string> Generate(std::string_view provider, std::string_view model, std::string_view key,
                                   std::string_view prompt, const std::vector<InputFile>& files,
                                   const Allowance& allowance) {
  if (key.empty() || provider.empty()) return base::fail(base::Error::other("no ai key"));
  if (provider == "gemini") return gemini(model, key, prompt, files, allowance);
  if (provider == "anthropic") return anthropic(model, key, prompt, files, allowance);
  return base::fail(base::Error::other("unknown provider"));
}

Failure FailureOf(const base::Error& e) {
  const std::string m = e.message();
  if (m == "no ai key") return Failure::NoKey;
  if (m.starts_with("HTTP ")) {
    int status = 0;
    for (size_t i = 5; i < m.size() && i < 8 && m[i] >= '0' && m[i] <= '9'; ++i) status = status * 10 + (m[i] - '0');
    if (status == 401 || status == 403) return Failure::Refused;
    if (status == 429 || status == 529) return Failure::Busy;
    if (status >= 500 && status <= 599) return Failure::Down;
    return Failure::Other;
  }
  if (m.starts_with("network: timed out")) return Failure::Timeout;
  if (m.starts_with("network: ")) return Failure::Network;
  if (m == "empty reply" || m == "bad reply") return Failure::Unreadable;
  if (m == kCutOff) return Failure::CutOff;
  if (m.starts_with(kDeclined)) return Failure::Declined;
  return Failure::Other;
}

namespace testing {

void set_origins(std::optional<std::string> gemini, std::optional<std::string> anthropic) {
  std::lock_guard lock(settings().mu);
  settings().gemini = std::move(gemini);
  settings().anthropic = std::move(anthropic);
}

void set_time_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(settings().mu);
  settings().limit = limit;
}

void reset_time_limit() { set_time_limit(kTimeLimit); }

std::string resolved_origin(std::string_view provider) { return origin(provider == "gemini" ? kGemini : kAnthropic); }

void reload_environment() {
  std::lock_guard lock(settings().mu);
  settings().gemini_env.reset();
  settings().anthropic_env.reset();
}

std::optional<std::string> local_origin(std::string_view value) {
  std::string_view rest;
  for (std::string_view host : {"http://127.0.0.1:", "http://[::1]:"})
    if (value.starts_with(host)) rest = value.substr(host.size());
  if (rest.empty() || rest.size() > 5 || rest.front() == '0') return std::nullopt;
  int port = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    port = port * 10 + (ch - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return std::string(value);
}

}  // namespace testing
}  // namespace qv::ai
