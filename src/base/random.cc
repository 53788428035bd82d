#include "base/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace mirakon {

std::string SecureRandomBytes(std::size_t n) {
  // getentropy exists on both Linux and macOS; it hands out at most 256
  // bytes a call.
  constexpr std::size_t kMaxChunk = 256;
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const std::size_t chunk = std::min(kMaxChunk, n - got);
    if (::getentropy(out.data() + got, chunk) != 0) {
      if (errno == EINTR) continue;
      std::perror("getentropy");
      std::abort();
    }
    got += chunk;
  }
  return out;
}

}  // namespace mirakon
