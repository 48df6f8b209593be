// The HTTP/1.1 listener: the one place that knows the HTTP library. It turns
// each request into a plain Request, runs the RootHandler on a worker, and
// sends the Response. Whatever the handler throws is caught here and
// answered with the standard 500 reply, so no exception leaves a worker.
//
// Connections cost no worker while they wait: heads are read and replies
// written by one network thread, so any number of silent, slow or idle
// connections leave the workers to requests that have arrived whole. A
// head must arrive whole within `header_read` of the connection's opening
// (or, on a kept connection, of its first byte), however slowly it trickles
// in, and never grows past `max_header_bytes`: past it the reply is 431 and
// the connection is closed with nothing more read into memory. Requests
// whose framing is ambiguous (two Host headers, Content-Length values that
// differ or are not plain decimal, Content-Length beside Transfer-Encoding)
// are answered 400 and the connection closed.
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
  // From a connection's opening (a kept connection: its next first byte) to
  // the end of the request head.
  std::chrono::milliseconds header_read{std::chrono::seconds(10)};
  // The whole request, head and body, from the same start.
  std::chrono::milliseconds request_read{std::chrono::seconds(60)};
  std::chrono::milliseconds reply_write{std::chrono::seconds(120)};
  // A kept connection waiting for its next request is closed after this.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  size_t max_header_bytes = 65536;
  // Workers that run handlers; a request that finds all of them busy waits
  // for the next free one. A body of up to `preread_bytes` is read before
  // its request takes a worker, so only large uploads hold one while their
  // bytes arrive.
  int threads = 64;
  size_t preread_bytes = 65536;
  // Open connections at most. At the limit an idle kept connection, else the
  // one waiting longest for its head, is closed to let a new one in; when
  // every connection is busy with a request, new ones wait in the system's
  // queue.
  size_t max_connections = 512;
};

class HttpServer {
 public:
  // `always` goes on every reply, the listener's own refusals included.
  explicit HttpServer(RootHandler handler, HttpLimits limits = {}, Headers always = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (port 0: any free port) with SO_REUSEADDR only, so
  // a port held by any other socket is refused, and with the longest queue
  // of pending connections the system allows. Returns the port listened on;
  // fails with "listen tcp HOST:PORT: bind: <reason>".
  base::Result<int> Bind(const std::string& host, int port);
  // Serves until Shutdown. Fails only when the network thread fails for
  // another reason than the shutdown.
  base::Status Serve();
  // Stops accepting, closes connections that wait for a head and idle ones,
  // and waits at most `grace` for requests in progress. True when serving
  // has ended within that time.
  bool Shutdown(std::chrono::milliseconds grace);

  struct Impl;  // the listener's own; named here for its connections

 private:
  std::unique_ptr<Impl> impl_;
};

// The body of the standard 500 reply (also used by the reply functions).
inline constexpr std::string_view kInternalBody = "{\"error\":\"err.internal\"}\n";

}  // namespace qv::server
