// One line per event on standard error, prefixed with the local
// "YYYY/MM/DD HH:MM:SS ". No levels. Thread-safe.
#pragma once

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace qv::base {

void log_line(std::string_view msg);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  log_line(fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture log lines; nullptr restores standard error.
void set_log_sink(std::function<void(std::string_view line)> sink);

}  // namespace qv::base
