// qvdesk-local: the local bookkeeping server.
#include <cstdio>

int main() {
  std::puts("0.6.0");
  return 0;
}
