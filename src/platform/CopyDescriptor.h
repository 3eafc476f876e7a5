#pragma once
// Copies what is left of open file `in` into open file `out`, retrying interrupted calls and
// short writes. False on a read or write error; the caller closes both and cleans up.

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace samblor {

inline bool copyDescriptor(int in, int out) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace samblor
