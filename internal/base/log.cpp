#include "internal/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "internal/base/time.h"

namespace qv::base {
namespace {
std::mutex g_mu;
std::function<void(std::string_view)> g_sink;
}  // namespace

void log_line(std::string_view msg) {
  std::string line = system_now().local().log_stamp();
  line.push_back(' ');
  line.append(msg);
  std::lock_guard lock(g_mu);
  if (g_sink) {
    g_sink(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_log_sink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}

}  // namespace qv::base
