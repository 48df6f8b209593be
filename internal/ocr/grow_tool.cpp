// A stand-in for an outside program that takes memory as fast as it can:
// the tests of the outside-program memory limit run it in the program's
// place. It touches every page it takes, so its resident size follows.
// Past the limit an allocation fails and it exits 1; if it ever holds
// 3 GiB, no limit was in force, and it says so and exits 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  constexpr size_t kStep = size_t(16) << 20;
  constexpr size_t kEnough = size_t(3) << 30;
  for (size_t held = 0; held < kEnough; held += kStep) {
    void* p = std::malloc(kStep);
    if (!p) {
      std::fprintf(stderr, "out of memory after %zu MiB\n", held >> 20);
      return 1;
    }
    std::memset(p, 0x5a, kStep);
  }
  std::printf("grew to %zu MiB without a limit\n", kEnough >> 20);
  return 0;
}
