// The HTTP/1.1 listener: the one place that knows the HTTP library. It turns
// each request into a plain Request, runs one Handler, and sends the
// Response. Whatever the handler throws is caught here and answered with
// the standard 500 reply, so no exception leaves a request task.
//
// Bind and Serve are called from one thread; Shutdown from any other.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/server/http.h"

namespace qv::server {

struct HttpLimits {
  std::chrono::seconds header_read{10};   // per read while a request head arrives
  std::chrono::seconds request_read{60};  // the whole body
  std::chrono::seconds reply_write{120};
  std::chrono::seconds idle{120};         // an idle keep-alive connection is closed after this
  size_t max_header_bytes = 65536;
  // Browsers keep several idle connections open, each holding a worker
  // while it waits for its next request.
  int threads = 64;
};

class HttpServer {
 public:
  // `always` goes on every reply, the library's own refusals of malformed
  // requests included.
  explicit HttpServer(RootHandler handler, HttpLimits limits = {}, Headers always = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (port 0: any free port) with SO_REUSEADDR only, so
  // a port held by any other socket is refused. Returns the port listened
  // on; fails with "listen tcp HOST:PORT: bind: <reason>".
  base::Result<int> Bind(const std::string& host, int port);
  // Serves until Shutdown. Fails only when accepting fails for another
  // reason than the shutdown.
  base::Status Serve();
  // Stops accepting, closes idle connections and waits at most `grace` for
  // requests in progress. True when serving has ended within that time.
  bool Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The body of the standard 500 reply (also used by the reply functions).
inline constexpr std::string_view kInternalBody = "{\"error\":\"err.internal\"}\n";

}  // namespace qv::server
