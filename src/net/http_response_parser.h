// Thread safety: one parser per exchange, used by one thread at a time.
//
// Reads one HTTP/1.x answer from the bytes a peer sends, strictly: a status
// line and header lines ended by CRLF, then a body framed by chunked
// transfer coding, Content-Length, or the end of the connection. Interim
// answers (1xx) are skipped. Anything else is an error, never a guess, so a
// peer cannot make us read its bytes as a different answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace mirakon::net {

class HttpResponseParser {
 public:
  struct Options {
    bool head_request = false;                           // the answer to a HEAD has no body
    bool keep_body = true;                               // false: the body is read and dropped
    std::size_t max_body_bytes = std::size_t{4} << 20;   // of a kept body
    std::size_t max_head_bytes = std::size_t{64} << 10;  // status line and headers
  };
  enum class State { kMore, kDone, kFailed };

  explicit HttpResponseParser(Options options) : options_(options) {}

  // Takes the next bytes from the peer; bytes after a complete answer are
  // ignored. Returns kMore until the answer is complete (kDone) or broken
  // (kFailed, with error()).
  State Feed(std::string_view bytes);
  // The peer closed its side: completes an answer whose body runs to the
  // end of the connection; any other unfinished answer fails.
  State Close();

  State state() const { return state_; }
  int status() const { return status_; }
  const Headers& headers() const { return headers_; }
  std::string& body() { return body_; }
  const std::string& error() const { return error_; }
  // Every byte fed so far.
  std::uint64_t bytes_seen() const { return seen_; }
  // True when the body was dropped for being longer than max_body_bytes.
  bool body_too_large() const { return too_large_; }

 private:
  enum class Phase { kHead, kChunkSize, kChunkData, kChunkEnd, kTrailers, kLength, kToClose, kEnd };

  State Fail(std::string text);
  State ParseHead(std::string_view head);
  // Takes `n` body bytes; false when a kept body would grow too large.
  bool TakeBody(std::string_view bytes);

  Options options_;
  State state_ = State::kMore;
  Phase phase_ = Phase::kHead;
  std::string pending_;     // the unfinished head, chunk-size or trailer line
  std::uint64_t left_ = 0;  // of the Content-Length body or the current chunk
  std::uint64_t seen_ = 0;
  int status_ = 0;
  Headers headers_;
  std::string body_;
  std::string error_;
  bool too_large_ = false;
};

}  // namespace mirakon::net
