/*
 * Parses one HTTP/1.x answer a piece at a time. Feed gathers bytes in pending_ until the blank
 * line. ParseHead then checks the status line and headers and picks how the body is framed. The
 * phase_ switch reads a Content-Length, chunked or to-close body through TakeBody. An interim 1xx
 * answer is parsed and dropped, and parsing goes on with the bytes after it. Fail sets a final
 * state, and from then on Feed and Close return that state unchanged. Close decides whether the
 * peer ending the connection completes the answer.
 */
#include "net/http_response_parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"

namespace mirakon::net {
namespace {

// A chunk-size line is a hex number and perhaps an extension; nothing sane
// needs more.
constexpr std::size_t kMaxChunkLine = 1024;
// Lengths past this are refused rather than risking overflow when summed.
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 62;

// Header names are checked against this set, so a space, a control character or a second colon
// makes the name invalid.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Trims only spaces and tabs at both ends. Other whitespace is kept, and the value checks later
// refuse it.
std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only, no sign, no blanks.
bool ParseDecimal(std::string_view s, std::uint64_t& out) {
  // At most 18 digits, so the result stays below 10^18 and cannot overflow 64 bits. "0012" is read
  // as 12.
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool ParseHex(std::string_view s, std::uint64_t& out) {
  // At most 15 hex digits keeps a chunk size below 16^15 = 2^60, which is under kMaxLength. For
  // example, "1A" gives 26.
  if (s.empty() || s.size() > 15) return false;
  out = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    out = out * 16 + static_cast<std::uint64_t>(d);
  }
  return true;
}

// Whether the last transfer coding named in `value` is "chunked".
bool EndsChunked(std::string_view value) {
  // For "gzip, chunked" the text after the last comma trims to "chunked", which gives true.
  // "chunked, gzip" gives false, and that body then runs to the end of the connection.
  const std::size_t comma = value.rfind(',');
  if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
  return ascii::EqualFold(TrimOws(value), "chunked");
}

}  // namespace

// Setting phase_ to kEnd as well keeps any later Feed or Close from reading on.
HttpResponseParser::State HttpResponseParser::Fail(std::string text) {
  state_ = State::kFailed;
  phase_ = Phase::kEnd;
  error_ = std::move(text);
  return state_;
}

// A dropped body never counts against max_body_bytes. For a kept body, one byte over the limit is
// refused whole: with a 4 MiB limit, 4194300 kept bytes plus 10 new ones fail.
bool HttpResponseParser::TakeBody(std::string_view bytes) {
  if (!options_.keep_body) return true;
  if (body_.size() + bytes.size() > options_.max_body_bytes) {
    too_large_ = true;
    return false;
  }
  body_.append(bytes);
  return true;
}

HttpResponseParser::State HttpResponseParser::ParseHead(std::string_view head) {
  // head: everything before the blank line, lines split by CRLF.
  std::size_t eol = head.find("\r\n");
  // The first line is the status line. When there is no CRLF, head becomes empty and no header
  // lines follow.
  std::string_view line = head.substr(0, eol);
  head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  // "HTTP/1.x SSS reason": the reason may be empty, and its space with it.
  if (line.size() < 12 || !line.starts_with("HTTP/1.") || line[7] < '0' || line[7] > '9' ||
      line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
    return Fail("Weird server reply");
  }
  // For "HTTP/1.1 200 OK", characters 9 to 11 are "200". The bare "HTTP/1.1 200", 12 characters,
  // passes too.
  int status = 0;
  for (int i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return Fail("Weird server reply");
    status = status * 10 + (line[i] - '0');
  }
  // Three digits under 100, such as "099", are not a valid status.
  if (status < 100) return Fail("Weird server reply");
  // Control characters other than tab, and DEL, make the line invalid.
  for (char c : line) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      return Fail("Weird server reply");
    }
  }

  Headers headers;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  bool coded = false;
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    const std::size_t colon = line.find(':');
    // A line with no colon, or with an empty name, is refused.
    if (colon == 0 || colon == std::string_view::npos) return Fail("Weird server reply");
    const std::string_view name = line.substr(0, colon);
    // A name must be a token: this also refuses folded continuation lines.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return Fail("Weird server reply");
    // The value is trimmed before the control-character check and before it is stored.
    const std::string_view value = TrimOws(line.substr(colon + 1));
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
        return Fail("Weird server reply");
      }
    }
    if (ascii::EqualFold(name, "Content-Length")) {
      std::uint64_t n = 0;
      // Repeats must agree, or which one framed the body is anyone's guess.
      if (!ParseDecimal(value, n) || n > kMaxLength || (length && *length != n)) {
        return Fail("Invalid Content-Length: value in response");
      }
      // The length is kept even when Transfer-Encoding is also present, but the framing choice
      // below prefers the coding.
      length = n;
    } else if (ascii::EqualFold(name, "Transfer-Encoding")) {
      coded = true;
      // Only the last Transfer-Encoding line counts. coded stays true even when that line does not
      // end in chunked.
      chunked = EndsChunked(value);
    }
    // Each header is stored as received, repeats included. The headers of interim answers are
    // thrown away with this local.
    headers.emplace_back(std::string(name), std::string(value));
  }

  if (status < 200) {
    // 101 would switch the connection to another protocol, so it cannot be read as HTTP here.
    if (status == 101) return Fail("Weird server reply");
    // An interim answer: the real one follows.
    return State::kMore;
  }
  status_ = status;
  headers_ = std::move(headers);
  // A HEAD answer, 204 or 304 has no body, whatever Content-Length or Transfer-Encoding says.
  if (options_.head_request || status == 204 || status == 304) {
    phase_ = Phase::kEnd;
  } else if (coded) {
    // Transfer-Encoding wins over Content-Length; a coding other than
    // chunked runs to the end of the connection.
    phase_ = chunked ? Phase::kChunkSize : Phase::kToClose;
  } else if (length) {
    // "Content-Length: 0" finishes the answer at once, without waiting for more bytes.
    left_ = *length;
    phase_ = left_ == 0 ? Phase::kEnd : Phase::kLength;
  } else {
    phase_ = Phase::kToClose;
  }
  // For every other framing, state_ stays kMore and Feed reads the body.
  if (phase_ == Phase::kEnd) state_ = State::kDone;
  return state_;
}

HttpResponseParser::State HttpResponseParser::Feed(std::string_view bytes) {
  // After kDone or kFailed, new bytes are neither counted nor parsed.
  if (state_ != State::kMore) return state_;
  // Every byte of the call is counted, even bytes that arrive after the answer is complete and are
  // ignored.
  seen_ += bytes.size();
  // Holds what followed a parsed head, so that bytes can still view it after pending_ is cleared.
  std::string carry;
  while (!bytes.empty() && state_ == State::kMore) {
    switch (phase_) {
      case Phase::kHead: {
        // Only the new bytes and the three before them can complete the
        // blank line, so a slow peer costs no rescans.
        const std::size_t from = pending_.size() >= 3 ? pending_.size() - 3 : 0;
        // The search starts three bytes before the old end. If pending_ ended in "\r\n\r" and the
        // new byte is "\n", the blank line is still found.
        pending_.append(bytes);
        bytes = {};
        const std::size_t end = pending_.find("\r\n\r\n", from);
        if (end == std::string::npos) {
          // Without a blank line yet, only the buffered size is limited.
          if (pending_.size() > options_.max_head_bytes) return Fail("Too large response headers");
          break;
        }
        // The limit covers the head together with its blank line.
        if (end + 4 > options_.max_head_bytes) return Fail("Too large response headers");
        std::string rest = pending_.substr(end + 4);
        const std::string head = pending_.substr(0, end);
        pending_.clear();
        // Any state other than kMore means the head failed or the answer ended without a body.
        if (ParseHead(head) != State::kMore) return state_;
        // What followed the head (an interim answer's successor, or the
        // body) is read on.
        carry = std::move(rest);
        // For an interim answer phase_ is still kHead, so the bytes after it are parsed as the
        // next head.
        bytes = carry;
        break;
      }
      case Phase::kLength: {
        // Takes no more than the bytes still owed. Extra bytes stay in bytes and are skipped once
        // kEnd is reached.
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        if (!TakeBody(bytes.substr(0, n))) return Fail("response body too large");
        bytes.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) {
          phase_ = Phase::kEnd;
          state_ = State::kDone;
        }
        break;
      }
      case Phase::kToClose:
        // This body only ends when Close is called.
        if (!TakeBody(bytes)) return Fail("response body too large");
        bytes = {};
        break;
      case Phase::kChunkSize:
      case Phase::kChunkEnd:
      case Phase::kTrailers: {
        // Chunk-size, chunk-end and trailer lines are gathered up to and including their LF,
        // across calls if needed.
        const std::size_t eol = bytes.find('\n');
        const std::size_t take = eol == std::string_view::npos ? bytes.size() : eol + 1;
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        // Each trailer line may be as long as a whole head. The other lines are held to
        // kMaxChunkLine, and the check includes the LF.
        const std::size_t limit =
            phase_ == Phase::kTrailers ? options_.max_head_bytes : kMaxChunkLine;
        if (pending_.size() > limit) return Fail("Malformed encoding found in chunked-encoding");
        if (eol == std::string_view::npos) break;
        // The line must end in CRLF. A bare LF is refused.
        if (pending_.size() < 2 || pending_[pending_.size() - 2] != '\r') {
          return Fail("Malformed encoding found in chunked-encoding");
        }
        // The line without its CRLF. It views pending_, which is cleared only after it has been
        // used.
        std::string_view line(pending_.data(), pending_.size() - 2);
        if (phase_ == Phase::kChunkEnd) {
          // The CRLF after a chunk's data must stand alone.
          if (!line.empty()) return Fail("Malformed encoding found in chunked-encoding");
          phase_ = Phase::kChunkSize;
        } else if (phase_ == Phase::kTrailers) {
          if (line.empty()) {
            phase_ = Phase::kEnd;
            state_ = State::kDone;
          }
          // Trailer fields are read past; nothing here uses them.
        } else {
          // A chunk extension after ';' is ignored. For "1a;x=y" the size is 0x1a = 26.
          const std::size_t semi = line.find(';');
          std::uint64_t size = 0;
          if (!ParseHex(TrimOws(line.substr(0, semi)), size)) {
            return Fail("Malformed encoding found in chunked-encoding");
          }
          left_ = size;
          // A zero-size chunk ends the data, and trailer lines follow until an empty one.
          phase_ = size == 0 ? Phase::kTrailers : Phase::kChunkData;
        }
        // Cleared only after a complete line, so the next line starts fresh.
        pending_.clear();
        break;
      }
      case Phase::kChunkData: {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        if (!TakeBody(bytes.substr(0, n))) return Fail("response body too large");
        bytes.remove_prefix(n);
        left_ -= n;
        // The CRLF that ends the chunk is checked in kChunkEnd.
        if (left_ == 0) phase_ = Phase::kChunkEnd;
        break;
      }
      // Reached only once the answer is complete. The loop condition normally stops first.
      case Phase::kEnd: bytes = {}; break;
    }
  }
  return state_;
}

HttpResponseParser::State HttpResponseParser::Close() {
  // A finished or failed answer is left as it is.
  if (state_ != State::kMore) return state_;
  switch (phase_) {
    case Phase::kToClose:
      phase_ = Phase::kEnd;
      state_ = State::kDone;
      return state_;
    // A connection closed before any byte gives the "Empty reply" text. A partial head gives
    // "Weird server reply".
    case Phase::kHead: return Fail(seen_ == 0 ? "Empty reply from server" : "Weird server reply");
    case Phase::kLength:
      // For example, Content-Length 100 with 40 bytes read reports 60 remaining.
      return Fail(fmt::format("transfer closed with {} bytes remaining to read", left_));
    // Covers a close in the middle of a chunk, a chunk line or the trailers.
    default: return Fail("transfer closed with outstanding read data remaining");
  }
}

}  // namespace mirakon::net
