// Input: the bytes a peer sends back to a plain HTTP exchange, plus one
// leading byte choosing the options and where the bytes are split.
// The answer must not depend on how the bytes arrive, a kept body never
// passes its cap, a finished answer has a real status, and the URL helpers
// never accept what a request line must not carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http_response_parser.h"
#include "net/plain_http_url.h"

namespace {

using mirakon::net::HttpResponseParser;

void Check(bool ok) {
  if (!ok) std::abort();
}

HttpResponseParser Run(std::string_view bytes, HttpResponseParser::Options o, std::size_t step,
                       bool close) {
  HttpResponseParser p(o);
  while (!bytes.empty()) {
    const std::size_t n = step < bytes.size() ? step : bytes.size();
    p.Feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (close) p.Close();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  HttpResponseParser::Options o;
  o.head_request = (flags & 1) != 0;
  o.keep_body = (flags & 2) == 0;
  o.max_body_bytes = (flags & 4) != 0 ? 16 : 4096;
  o.max_head_bytes = 1024;
  const bool close = (flags & 8) != 0;
  const std::size_t step = 1 + (flags >> 4);

  HttpResponseParser whole = Run(bytes, o, bytes.size() + 1, close);
  HttpResponseParser split = Run(bytes, o, step, close);
  Check(whole.state() == split.state());
  Check(whole.error() == split.error());
  if (whole.state() == HttpResponseParser::State::kDone) {
    Check(whole.status() >= 200 && whole.status() <= 999);
    Check(whole.status() == split.status() && whole.headers() == split.headers());
    Check(whole.body() == split.body());
    Check(whole.body().size() <= o.max_body_bytes && (o.keep_body || whole.body().empty()));
    for (const auto& [k, v] : whole.headers()) {
      Check(!k.empty() && k.find_first_of(":\r\n") == std::string::npos);
      Check(v.find_first_of("\r\n") == std::string::npos);
    }
  }
  if (whole.state() == HttpResponseParser::State::kMore) Check(!close);

  // The same bytes as a URL and as a Location.
  if (auto url = mirakon::net::ParsePlainUrl(bytes)) {
    for (const std::string& part : {url->host, url->target, url->Absolute()}) {
      for (char c : part) Check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f);
    }
    Check(url->port >= 1 && url->port <= 65535);
    if (auto next = mirakon::net::ResolveLocation(*url, bytes)) {
      Check(next->find_first_of("\r\n ") == std::string::npos);
    }
  }
  return 0;
}
