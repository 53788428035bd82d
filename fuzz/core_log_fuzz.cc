// Input: one byte for the ring's size, then the core's output. The bytes come
// back as lines exactly as written (less the line ends), the ring keeps the
// newest of them in order, and every line's report type is one of the known
// ones and does not depend on ASCII letter case. Classifying the whole text
// as `mirakon-diag classify` does answers each LF-ended line as Classify
// does alone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/line_reader.h"
#include "report/classify.h"
#include "report/classify_stream.h"
#include "runner/ring.h"

namespace {

// Within one pipe's buffer, so the write never blocks.
constexpr std::size_t kMaxInput = 60000;

std::string Cased(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper) c = mirakon::ascii::ToLower(c);
  }
  return out;
}

bool Known(std::string_view type) {
  using namespace mirakon::report;
  return type.empty() || type == kConnectFail || type == kRealityHandshakeFail ||
         type == kRulesetLoadFail || type == kRoutingFail || type == kCrash;
}

// ClassifyStream's answers for `text`, through in-memory files.
std::string StreamAnswers(std::string_view text) {
  const int in = ::memfd_create("log", MFD_CLOEXEC);
  const int out = ::memfd_create("answers", MFD_CLOEXEC);
  if (in < 0 || out < 0) std::abort();
  if (::write(in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::lseek(in, 0, SEEK_SET);
  if (!mirakon::report::ClassifyStream(in, out)) std::abort();
  std::string answers(static_cast<std::size_t>(::lseek(out, 0, SEEK_END)), '\0');
  if (::pread(out, answers.data(), answers.size(), 0) != static_cast<ssize_t>(answers.size())) {
    std::abort();
  }
  ::close(in);
  ::close(out);
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t max = data[0] % 48 + 1;
  std::string_view out(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (out.size() > kMaxInput) out = out.substr(0, kMaxInput);

  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::size_t written = 0;
  while (written < out.size()) {
    const ssize_t n = ::write(fds[1], out.data() + written, out.size() - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);

  mirakon::platform::LineReader reader(fds[0]);
  mirakon::runner::Ring ring(max);
  std::vector<std::string> lines;
  std::size_t at = 0;
  std::string line;
  while (reader.Next(line)) {
    // The line is the next bytes of the output, then LF, CR LF or the end.
    if (out.substr(at, line.size()) != line) std::abort();
    at += line.size();
    const std::string_view rest = out.substr(at);
    if (rest.starts_with("\r\n")) {
      at += 2;
    } else if (rest.starts_with("\n")) {
      at += 1;
    } else if (rest == "\r") {
      at += 1;
    } else if (!rest.empty()) {
      std::abort();
    }
    ring.Add(line);
    lines.push_back(line);

    const std::string_view type = mirakon::report::Classify(line);
    if (!Known(type)) std::abort();
    if (mirakon::report::Classify(Cased(line, true)) != type) std::abort();
    if (mirakon::report::Classify(Cased(line, false)) != type) std::abort();
  }
  if (at != out.size()) std::abort();

  const std::vector<std::string> kept = ring.Lines();
  const std::size_t want = lines.size() < max ? lines.size() : max;
  if (kept.size() != want) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < want; ++i) {
    if (kept[i] != lines[lines.size() - want + i]) std::abort();
    if (i > 0) joined += '\n';
    joined += kept[i];
  }
  if (ring.String() != joined) std::abort();

  std::string answers;
  for (std::string_view rest = out; !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    const std::string_view type = mirakon::report::Classify(rest.substr(0, lf));
    answers.append(type.empty() ? std::string_view("-") : type);
    answers.push_back('\n');
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  if (StreamAnswers(out) != answers) std::abort();
  return 0;
}
