// The benchmark process's own resident memory, for the figures that say what
// a step added on top of what was there before it.
#pragma once

#include <fstream>
#include <string>

namespace qv::bench {

// A memory figure of /proc/self/status in MiB: "VmHWM:" (the peak) or "VmRSS:".
inline double StatusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size() + 1)) / 1024.0;
  return 0;
}

// Starts a new peak: VmHWM reads from here on.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace qv::bench
