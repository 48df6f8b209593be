// The language-model client: one prompt with attached files sent to Google
// Gemini (generate-content) or Anthropic (messages) over HTTPS, the model's
// reply returned as text. Provider, model and key come from the book's scan
// settings; nothing of them is built in. These requests are the only data
// that leave the computer.
//
// Thread-safe: every call uses an easy handle of its own and blocks its
// caller for at most the time limit (120 s). The key is sent only in its
// header, never logged, and masked in every error text. Errors are plain
// English texts, never message keys: "no ai key", "unknown provider",
// "network: <transport error>" ("network: timed out ..." past the time
// limit), "HTTP <status>: <start of body>", "empty reply", "bad reply",
// "reply cut off at its length limit", "declined: <the service's reason>".
// FailureOf sorts them for callers that tell the user what happened.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace qv::ai {

// One file sent with a prompt.
struct InputFile {
  std::string Mime;  // media type, such as "image/jpeg" or "application/pdf"
  std::string Data;  // the file's bytes
};

// How long a reply a request allows: tokens per reply (Anthropic's
// "max_tokens"; Gemini answers up to its model's own limit), and how many
// replies one reading may take. A reply stopped by its length is
// followed, while parts remain, by a request that carries the reply so far
// as the start of the model's turn, which the model goes on from; the parts
// joined are the reply. A reply still stopped by its length fails with
// "reply cut off at its length limit", never a cut text.
struct Allowance {
  int tokens = 1200;
  int parts = 1;
};
// A receipt's JSON object is a few hundred tokens.
inline constexpr Allowance kReceiptAllowance{1200, 1};
// A statement's transactions take about 25 tokens a line: 8,192 tokens a
// part (what every current model answers at once), four parts, so about
// 1,300 lines, more than a busy account's month.
inline constexpr Allowance kStatementAllowance{8192, 4};

// Sends the prompt and files to provider "gemini" or "anthropic"; an empty
// model means the provider's default. Fails with "no ai key" when the key
// or the provider is empty (nothing is sent) and "unknown provider" for any
// other provider.
base::Result<std::string> Generate(std::string_view provider, std::string_view model, std::string_view key,
                                   std::string_view prompt, const std::vector<InputFile>& files,
                                   const Allowance& allowance = kReceiptAllowance);

// What a failure of Generate was, as the user is told it.
enum class Failure {
  Other,       // "unknown provider", another HTTP status (400, 404: a wrong model name, a file refused)
  NoKey,       // "no ai key"
  Refused,     // HTTP 401 or 403: the key is wrong or has no access
  Busy,        // HTTP 429 (too many requests, quota) or 529 (overloaded)
  Down,        // another HTTP 5xx: the service failed
  Timeout,     // no answer within the time limit
  Network,     // the service could not be reached
  Unreadable,  // "empty reply", "bad reply": nothing that reads as an answer
  CutOff,      // the reply stopped at its length limit
  Declined,    // the model or the service declined to answer (a safety block, a refusal)
};
Failure FailureOf(const base::Error& e);

// POSTs body as JSON to url with "Content-Type: application/json" and the
// given headers (which replace one of the same name). Follows no redirect.
// Keeps at most 4 MiB of the reply body; the rest is read and dropped.
// Success is a 2xx status and gives the body kept. Errors: "network: ..."
// when the exchange fails or passes the time limit, or when a header value
// holds a line break; "HTTP <status>: <up to 300 bytes of the body>" with
// every occurrence of the key ("x-goog-api-key", else "x-api-key") masked
// as "***" before the body is cut.
base::Result<std::string> post(const std::string& url, const base::Json& body,
                               const std::map<std::string, std::string>& headers);

// The two providers; called by Generate.
base::Result<std::string> gemini(std::string_view model, std::string_view key, std::string_view prompt,
                                 const std::vector<InputFile>& files, const Allowance& allowance = kReceiptAllowance);
base::Result<std::string> anthropic(std::string_view model, std::string_view key, std::string_view prompt,
                                    const std::vector<InputFile>& files,
                                    const Allowance& allowance = kReceiptAllowance);

// The reply readers behind them. Gemini: the texts of the first
// candidate's parts joined, "empty reply" when the body does not decode or
// holds no candidate, "declined: <reason>" when the service blocked the
// request or the answer (and gave no text), "reply cut off at its length
// limit" when the candidate finished for its length. Anthropic: the texts
// of the "text" blocks joined (empty when there is none), "bad reply" when
// the body does not decode, "declined: refusal" when the model refused,
// the cut-off failure when it stopped at "max_tokens".
base::Result<std::string> read_gemini_reply(std::string_view body);
base::Result<std::string> read_anthropic_reply(std::string_view body);

// Largest reply body kept, and the whole exchange's time limit.
inline constexpr size_t kMaxReply = size_t(4) << 20;
inline constexpr std::chrono::milliseconds kTimeLimit{120'000};

// Seams for tests. Not for production callers.
namespace testing {

// Where requests go: scheme, host and port ("http://127.0.0.1:8123"); the
// API paths ("/v1beta", "/v1") are added to them. nullopt restores the
// providers' own addresses, or the local stand-in that the environment
// variable "QV_GEMINI_BASE" or "QV_ANTHROPIC_BASE" names (for browser tests
// of the program; any other value is logged and ignored).
void set_origins(std::optional<std::string> gemini, std::optional<std::string> anthropic);
// Reads those environment variables again on next use.
void reload_environment();
// The origin requests of provider "gemini" or "anthropic" go to now.
std::string resolved_origin(std::string_view provider);
void set_time_limit(std::chrono::milliseconds limit);
void reset_time_limit();

// The origin that an environment value names, when it is a local stand-in
// ("http://127.0.0.1:PORT" or "http://[::1]:PORT"); nullopt otherwise.
std::optional<std::string> local_origin(std::string_view value);

}  // namespace testing
}  // namespace qv::ai
