#include "report/classify_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/classify.h"

namespace mirakon::report {
namespace {

// Large enough that the system calls vanish beside the classifying, small
// enough to stay in the cache.
constexpr std::size_t kReadBlock = 1 << 16;
constexpr std::size_t kWriteBlock = 1 << 16;

// Classify answers "" for every line whose lower case holds none of these.
// Its lower case folds ASCII letters, and U+0130 (bytes C4 B0) to "i", which
// can complete "panic"; U+212A folds to "k", which is in none of them. So a
// line that holds none of the words in any ASCII letter case, nor those two
// bytes, needs no closer look.
constexpr std::string_view kWords[] = {"error", "fatal", "warn", "panic"};
constexpr std::string_view kDottedCapitalI = "\xc4\xb0";

// Whether one of the words, in any ASCII letter case, or the dotted capital
// I starts at `p`. REQUIRES: at least 5 bytes from `p` on.
bool WordAt(const char* p) {
  if (p[0] == kDottedCapitalI[0] && p[1] == kDottedCapitalI[1]) return true;
  for (std::string_view w : kWords) {
    std::size_t k = 0;
    // OR 0x20 lower-cases an ASCII letter and maps no other byte to one.
    while (k < w.size() && static_cast<char>(p[k] | 0x20) == w[k]) ++k;
    if (k == w.size()) return true;
  }
  return false;
}

// Sixteen bytes at a time with the compiler's portable vectors (SSE2 on
// x86-64, NEON on ARM): a position is looked at closely only when the first
// and last letters of a word (or both bytes of the dotted I) sit in place,
// the way fast substring searches filter. `hits` gets every offset where a
// word starts, in order.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 Load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void FindWords(std::string_view text, std::vector<std::size_t>& hits) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Each load reads up to i + 20; WordAt up to i + 15 + 5.
  for (; i + 20 <= n; i += 16) {
    const Bytes16 raw = Load16(p + i);
    const Bytes16 a = raw | 0x20;
    const Bytes16 at3 = Load16(p + i + 3) | 0x20;
    const Bytes16 at4 = Load16(p + i + 4) | 0x20;
    const Bytes16 at1 = Load16(p + i + 1);
    const auto m = ((a == 'e') & (at4 == 'r')) | ((a == 'f') & (at4 == 'l')) |
                   ((a == 'w') & (at3 == 'n')) | ((a == 'p') & (at4 == 'c')) |
                   ((raw == 0xc4) & (at1 == 0xb0));
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, &m, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&m) + 8, 8);
    if ((lo | hi) == 0) continue;
    for (std::size_t k = 0; k < 16; ++k) {
      if (m[k] != 0 && WordAt(p + i + k)) hits.push_back(i + k);
    }
  }
  // The last few bytes, one at a time, against a padded copy.
  char tail[36] = {};
  const std::size_t left = n - i;
  std::memcpy(tail, p + i, left);
  for (std::size_t k = 0; k < left; ++k) {
    if (WordAt(tail + k)) hits.push_back(i + k);
  }
}

class Answers {
 public:
  explicit Answers(int fd) : fd_(fd) { buf_.reserve(kWriteBlock + 64); }

  Status Add(std::string_view type) {
    buf_.append(type.empty() ? std::string_view("-") : type);
    buf_.push_back('\n');
    return buf_.size() >= kWriteBlock ? Flush() : OkStatus();
  }

  Status Flush() {
    std::string_view rest = buf_;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("writing the answers: " + ErrnoText(n < 0 ? errno : EIO));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    buf_.clear();
    return OkStatus();
  }

 private:
  const int fd_;
  std::string buf_;
};

// Answers every line of `lines` (whole lines, each ending in LF). The block
// is searched once for the words, as grep searches it; only the lines with
// a find go through Classify.
class BlockClassifier {
 public:
  Status Answer(std::string_view lines, Answers& out) {
    hits_.clear();
    FindWords(lines, hits_);
    auto hit = hits_.begin();
    for (std::size_t start = 0; start < lines.size();) {
      const std::size_t lf = lines.find('\n', start);
      while (hit != hits_.end() && *hit < start) ++hit;
      const bool candidate = hit != hits_.end() && *hit < lf;
      const std::string_view line = lines.substr(start, lf - start);
      if (Status st = out.Add(candidate ? Classify(line) : std::string_view()); !st) return st;
      start = lf + 1;
    }
    return OkStatus();
  }

 private:
  std::vector<std::size_t> hits_;
};

}  // namespace

Status ClassifyStream(int in_fd, int out_fd) {
  Answers out(out_fd);
  BlockClassifier classifier;
  // Not zeroed: only the bytes each read returns are looked at.
  const auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  // The start of a line that runs on past the block read so far.
  std::string carry;
  for (;;) {
    const ssize_t n = ::read(in_fd, block.get(), kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      (void)out.Flush();
      return Error("reading the log: " + ErrnoText(err));
    }
    if (n == 0) break;
    std::string_view rest(block.get(), static_cast<std::size_t>(n));
    if (!carry.empty()) {
      const std::size_t lf = rest.find('\n');
      if (lf == std::string_view::npos) {
        carry.append(rest);
        continue;
      }
      carry.append(rest.substr(0, lf));
      if (Status st = out.Add(Classify(carry)); !st) return st;
      carry.clear();
      rest.remove_prefix(lf + 1);
    }
    const std::size_t last = rest.rfind('\n');
    if (last != std::string_view::npos) {
      if (Status st = classifier.Answer(rest.substr(0, last + 1), out); !st) return st;
      rest.remove_prefix(last + 1);
    }
    carry.assign(rest);
  }
  if (!carry.empty()) {
    if (Status st = out.Add(Classify(carry)); !st) return st;
  }
  return out.Flush();
}

}  // namespace mirakon::report
