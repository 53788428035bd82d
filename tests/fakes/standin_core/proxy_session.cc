/*
 * Serves one HTTP proxy client connection from start to end through a per-connection Session.
 * ReadHead gathers the request head into buf_, Authorized checks Basic credentials against the
 * inbound's users, and Run parses the target and body length. Forward then routes the request,
 * lists it in the shared connection table, and either fails it or dials a loopback upstream. A
 * plain request is rewritten and relayed by Exchange and RelayAnswer, while a CONNECT becomes a
 * two-way byte relay in Tunnel. Every wait also watches ctx_.stop_fd, so a core stop ends any
 * blocked read or write; the destructor closes the table entry and client_ closes the socket.
 */
#include "proxy_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "hosts_file.h"
#include "http_message.h"
#include "socket_io.h"

namespace mirakon::fakes::standin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A client that has not sent its whole head by then is dropped; an upstream
// silent for this long is given up.
constexpr seconds kHeadTimeout{30};
constexpr seconds kIdleTimeout{30};
// Dials only reach loopback addresses, so a connect that takes longer than this is reported as an
// i/o timeout and answered 502.
constexpr seconds kDialTimeout{5};
// Largest single read from either side, and the slice size for body and tunnel relaying.
constexpr std::size_t kChunk = 16 * 1024;
// Upper bound on the client bytes Answer reads and discards after its answer.
constexpr std::size_t kMaxDrain = 256 * 1024;

// Hop-by-hop headers end at this hop; the credentials never travel on.
bool IsHopHeader(std::string_view name) {
  // Matched case-insensitively below. Host and Expect are here so that Exchange drops the client's
  // copies: it writes its own Host line and answers Expect at this hop.
  static constexpr std::string_view kHop[] = {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                              "Proxy-Authenticate", "TE", "Trailer", "Upgrade", "Expect", "Host"};
  for (std::string_view h : kHop) {
    if (h.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < h.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One object per accepted connection, living only for the call in ServeProxyConnection; it keeps
// references to the context and inbound, so both must outlive it.
class Session {
 public:
  Session(const ProxyContext& ctx, const ProxyInbound& inbound, int fd)
      : ctx_(ctx), inbound_(inbound), client_(fd), started_(std::chrono::steady_clock::now()) {
    // An empty address and port 0 when the peer has already gone.
    auto [ip, port] = PeerAddress(fd);
    source_ip_ = ip;
    source_port_ = port;
    name_ = fmt::format("inbound/{}[{}]", inbound.type, inbound.tag);
    where_ = fmt::format("{}: process connection from {}", name_, JoinHostPort(ip, port));
  }

  ~Session() {
    // Only connections that reached the table Open in Forward have a nonzero handle_, so rejected,
    // unauthorized or malformed ones never appear in the listing.
    if (handle_ != 0) ctx_.table->Close(handle_);
  }

  void Run() {
    if (!ReadHead()) return;
    if (!Authorized()) {
      ctx_.log->Error(where_ + ": http: authentication failed");
      Answer(407, "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
      return;
    }
    // A CONNECT target is host:port, with 443 passed as the default port; every other method must
    // carry an absolute URL.
    connect_ = head_.first == "CONNECT";
    std::optional<HttpUrl> url = connect_ ? ParseAuthority(head_.second, 443) : ParseHttpUrl(head_.second);
    if (!url) {
      ctx_.log->Error(where_ + ": http: bad request target");
      Answer(400);
      return;
    }
    url_ = *url;
    if (!connect_) {
      // Only bodies of a known length are forwarded: a request with Transfer-Encoding gets 501,
      // and one whose length ContentLength cannot give gets 400.
      if (head_.Find("Transfer-Encoding")) {
        Answer(501);
        return;
      }
      std::optional<std::uint64_t> length = ContentLength(head_);
      if (!length) {
        Answer(400);
        return;
      }
      body_length_ = *length;
    }
    Forward();
  }

 private:
  // False when the client left, sent something that is not an HTTP request
  // head (answered where HTTP allows) or the core stops.
  bool ReadHead() {
    const Deadline deadline = After(kHeadTimeout);
    for (;;) {
      switch (ParseRequestHead(buf_, head_, head_size_)) {
        case HeadResult::kComplete: return true;
        case HeadResult::kMalformed:
          // SOCKS4 and SOCKS5 greetings begin with version byte 4 or 5; they are dropped with a
          // warning instead of an HTTP answer.
          if (buf_[0] == 0x04 || buf_[0] == 0x05) {
            ctx_.log->Warn(where_ + ": socks is not served by the stand-in core");
          } else {
            ctx_.log->Error(where_ + ": http: malformed request");
            Answer(400);
          }
          return false;
        case HeadResult::kTooLarge: Answer(431); return false;
        case HeadResult::kIncomplete: break;
      }
      // A SOCKS greeting can be too short to be judged malformed yet, so the first byte is checked
      // before waiting for more input.
      if (!buf_.empty() && (buf_[0] == 0x04 || buf_[0] == 0x05)) {
        ctx_.log->Warn(where_ + ": socks is not served by the stand-in core");
        return false;
      }
      // Closed before a whole head: a port probe, or a client that gave up.
      if (ReadSome(client_.get(), buf_, kChunk, ctx_.stop_fd, deadline) != Io::kOk) return false;
    }
  }

  bool Authorized() const {
    if (inbound_.users.empty()) return true;
    std::optional<std::string> value = head_.Find("Proxy-Authorization");
    if (!value) return false;
    auto creds = BasicCredentials(*value);
    if (!creds) return false;
    // Every user is compared, with no early exit, and name and password must both match the same
    // user.
    bool ok = false;
    for (const auto& u : inbound_.users) {
      bool name = SameSecret(u.username, creds->first);
      bool pass = SameSecret(u.password, creds->second);
      ok = ok || (name && pass);
    }
    return ok;
  }

  // Answers and closes gently: what the client still sends is read and
  // dropped for a moment, since closing with unread input would reset the
  // connection and could lose the answer on its way.
  void Answer(int status, std::string_view extra = {}) {
    (void)WriteAll(client_.get(), SimpleResponse(status, "", "", extra), ctx_.stop_fd, After(kIdleTimeout));
    ::shutdown(client_.get(), SHUT_WR);
    // The answer is out and the write side is shut. Up to kMaxDrain bytes arriving within half a
    // second are discarded before the destructor closes the socket.
    const Deadline until = After(milliseconds(500));
    std::string dropped;
    for (std::size_t total = 0; total < kMaxDrain; total += dropped.size()) {
      dropped.clear();
      if (ReadSome(client_.get(), dropped, kChunk, ctx_.stop_fd, until) != Io::kOk) break;
    }
  }

  void Forward() {
    // A numeric host is routed as an ip and a name as a lowercased domain, so rules see
    // "Example.LOCALHOST" as "example.localhost".
    const bool numeric = IsNumericIp(url_.host);
    const std::string host = numeric ? "" : LowerAscii(url_.host);
    const std::string ip = numeric ? url_.host : "";
    Decision d = Route(*ctx_.config, inbound_.tag, host, ip);
    // A rejected connection is only logged: it is never listed, and the client is closed without
    // an answer.
    if (d.reject) {
      ctx_.log->Info(fmt::format("{}: {} rejected by rule {}", where_, JoinHostPort(url_.host, url_.port), d.rule));
      return;
    }
    handle_ = ctx_.table->Open(
        {inbound_.type, inbound_.tag, source_ip_, source_port_, host, ip, url_.port, d.outbound, d.rule});
    // An outbound tag with no entry is handled as direct. A block outbound is listed, then closed
    // without an answer.
    const Outbound* out = FindOutbound(*ctx_.config, d.outbound);
    const std::string out_type = out ? out->type : "direct";
    out_name_ = fmt::format("outbound/{}[{}]", out_type, d.outbound);
    if (out_type == "block") return;
    if (out_type != "direct") {
      // The switch is read once per connection, so SIGUSR1 or SIGUSR2 only affects connections
      // that reach this point afterwards.
      Upstream mode = ctx_.upstream->load();
      if (mode != Upstream::kForward) {
        FailLikeDeadServer(mode, out && !out->server.empty() ? out->server : "server:443");
        return;
      }
    }

    std::string dial_ip = ip;
    if (host == "localhost" || host.ends_with(".localhost")) {
      dial_ip = "127.0.0.1";
    } else if (!host.empty()) {
      dial_ip = AddressFromHostsFile(host);
    }
    if (!IsLoopbackIp(dial_ip)) {
      ctx_.log->Error(fmt::format("{}: dial tcp {}: the stand-in core reaches loopback addresses only", where_,
                                  JoinHostPort(url_.host, url_.port)));
      Answer(502);
      return;
    }
    Result<int> dialed = Dial(dial_ip, url_.port, ctx_.stop_fd, After(kDialTimeout));
    if (!dialed) {
      ctx_.log->Error(where_ + ": " + dialed.error().text());
      Answer(502);
      return;
    }
    UniqueFd upstream(*dialed);
    int status = connect_ ? Tunnel(upstream.get()) : Exchange(upstream.get());
    long ms = static_cast<long>(
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_).count());
    ctx_.log->Info(fmt::format("[{} {}ms] {}: {} {} from {} => {}: {}", ctx_.table->Id(handle_).substr(0, 8), ms,
                               name_, head_.first, JoinHostPort(url_.host, url_.port),
                               JoinHostPort(source_ip_, source_port_), out_name_,
                               status > 0 ? std::to_string(status) : "no answer"));
  }

  // The server behind the remote outbound does not answer: the outbound's
  // dial error is what the core logs.
  void FailLikeDeadServer(Upstream mode, const std::string& server) {
    // Stall reads and discards client input with no deadline, so only the client closing or the
    // core stopping ends it. Hangup logs the refusal and returns, and the socket then closes with
    // no answer.
    if (mode == Upstream::kStall) {
      // Hold on until the client gives up (or the core stops).
      std::string ignored;
      while (ReadSome(client_.get(), ignored, kChunk, ctx_.stop_fd, kNoDeadline) == Io::kOk) ignored.clear();
      ctx_.log->Error(fmt::format("{}: dial tcp {}: i/o timeout", out_name_, server));
      return;
    }
    ctx_.log->Error(fmt::format("{}: dial tcp {}: connect: connection refused", out_name_, server));
    if (mode == Upstream::kRefuse) Answer(502);
  }

  bool ToUpstream(int up, std::string_view data) {
    if (WriteAll(up, data, ctx_.stop_fd, After(kIdleTimeout)) != Io::kOk) return false;
    ctx_.table->AddUpload(handle_, data.size());
    return true;
  }

  bool ToClient(std::string_view data) {
    return WriteAll(client_.get(), data, ctx_.stop_fd, After(kIdleTimeout)) == Io::kOk;
  }

  // Forwards the request and relays the answer; returns its status, or 0
  // when none came.
  int Exchange(int up) {
    // The request line keeps the client's method and third field, and the URL path becomes the
    // target, so the upstream sees an origin-form request.
    std::string request = fmt::format("{} {} {}\r\n", head_.first, url_.path, head_.third);
    std::string authority = JoinHostPort(url_.host, url_.port);
    // For example, host "example.localhost" on port 80 joins to "example.localhost:80" and is cut
    // by three characters to "example.localhost".
    if (url_.port == 80) authority.resize(authority.size() - 3);  // ":80" is implied
    request += fmt::format("Host: {}\r\n", authority);
    for (const auto& h : head_.headers) {
      if (!IsHopHeader(h.name)) request += fmt::format("{}: {}\r\n", h.name, h.value);
    }
    request += "Connection: close\r\n\r\n";

    // Body bytes that arrived with the head go first, cut to body_length_; the rest is read from
    // the client. For example, a 100-byte body with 40 bytes already buffered leaves remaining at
    // 60.
    std::string_view buffered = std::string_view(buf_).substr(head_size_);
    if (buffered.size() > body_length_) buffered = buffered.substr(0, body_length_);
    std::uint64_t remaining = body_length_ - buffered.size();
    auto expect = head_.Find("Expect");
    // Expect is not forwarded, so this hop sends the interim 100 Continue itself before waiting
    // for the rest of the body.
    if (remaining > 0 && expect && LowerAscii(*expect) == "100-continue" && !ToClient("HTTP/1.1 100 Continue\r\n\r\n")) {
      return 0;
    }
    if (!ToUpstream(up, request) || !ToUpstream(up, buffered)) return FailExchange();
    while (remaining > 0) {
      std::string chunk;
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kChunk));
      // A client that leaves mid-body ends the exchange with no answer and status 0.
      if (ReadSome(client_.get(), chunk, want, ctx_.stop_fd, After(kIdleTimeout)) != Io::kOk) return 0;
      remaining -= chunk.size();
      if (!ToUpstream(up, chunk)) return FailExchange();
    }
    return RelayAnswer(up);
  }

  int FailExchange() {
    Answer(502);
    return 0;
  }

  int RelayAnswer(int up) {
    std::string in;
    MessageHead answer;
    std::size_t size = 0;
    for (;;) {
      HeadResult r = ParseResponseHead(in, answer, size);
      if (r == HeadResult::kComplete) {
        // Interim 1xx heads are dropped and parsing restarts on what follows them; 101 is kept as
        // the final answer.
        if (answer.second[0] != '1' || answer.second == "101") break;
        in.erase(0, size);  // an interim answer; the real one follows
        continue;
      }
      if (r != HeadResult::kIncomplete) {
        ctx_.log->Error(where_ + ": upstream sent a malformed answer");
        return FailExchange();
      }
      std::size_t before = in.size();
      if (ReadSome(up, in, kChunk, ctx_.stop_fd, After(kIdleTimeout)) != Io::kOk) {
        ctx_.log->Error(where_ + ": upstream closed without an answer");
        return FailExchange();
      }
      // Counts bytes read while looking for the head; body bytes read later are counted in the
      // relay loop below.
      ctx_.table->AddDownload(handle_, in.size() - before);
    }
    const int status = std::stoi(answer.second);

    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.second, answer.third);
    for (const auto& h : answer.headers) {
      std::string name = LowerAscii(h.name);
      if (name == "connection" || name == "keep-alive" || name == "proxy-connection") continue;
      out += fmt::format("{}: {}\r\n", h.name, h.value);
    }
    out += "Connection: close\r\n\r\n";

    // How much body follows: none, exactly Content-Length, or all until the
    // upstream closes.
    const bool no_body = head_.first == "HEAD" || status == 204 || status == 304;
    // Stays empty when Transfer-Encoding is present or no Content-Length header exists; the body
    // is then relayed until the upstream closes.
    std::optional<std::uint64_t> length;
    if (no_body) {
      length = 0;
    } else if (!answer.Find("Transfer-Encoding")) {
      auto cl = ContentLength(answer);
      if (cl && answer.Find("Content-Length")) length = *cl;
    }
    std::string_view body = std::string_view(in).substr(size);
    if (length && body.size() > *length) body = body.substr(0, *length);
    // Body bytes still owed; once this reaches 0 the answer is complete, even if the upstream
    // keeps its socket open.
    std::uint64_t left = length ? *length - body.size() : 0;
    if (!ToClient(out) || !ToClient(body)) return status;
    for (;;) {
      if (length && left == 0) return status;
      std::string chunk;
      std::size_t want = length ? static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)) : kChunk;
      if (ReadSome(up, chunk, want, ctx_.stop_fd, After(kIdleTimeout)) != Io::kOk) return status;
      ctx_.table->AddDownload(handle_, chunk.size());
      if (length) left -= chunk.size();
      if (!ToClient(chunk)) return status;
    }
  }

  // Relays both ways until both sides have finished; returns 200.
  int Tunnel(int up) {
    if (!ToClient("HTTP/1.1 200 Connection established\r\n\r\n")) return 200;
    // Client bytes that followed the CONNECT head in the same read go upstream first.
    if (!ToUpstream(up, std::string_view(buf_).substr(head_size_))) return 200;
    int fds[2] = {client_.get(), up};
    bool open[2] = {true, true};
    char data[kChunk];
    while (open[0] || open[1]) {
      // A negative descriptor makes poll skip a side that has finished; the third entry ends the
      // tunnel when the core stops.
      pollfd p[3] = {{open[0] ? fds[0] : -1, POLLIN, 0}, {open[1] ? fds[1] : -1, POLLIN, 0}, {ctx_.stop_fd, POLLIN, 0}};
      int r = ::poll(p, 3, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || p[2].revents != 0) return 200;
      for (int side = 0; side < 2; ++side) {
        if (!open[side] || p[side].revents == 0) continue;
        ssize_t n = ::recv(fds[side], data, sizeof data, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input or a read error on one side half-closes the other side's write direction,
        // passing the end on while the opposite direction keeps flowing.
        if (n <= 0) {
          open[side] = false;
          ::shutdown(fds[1 - side], SHUT_WR);
          continue;
        }
        std::string_view chunk(data, static_cast<std::size_t>(n));
        if (WriteAll(fds[1 - side], chunk, ctx_.stop_fd, After(kIdleTimeout)) != Io::kOk) return 200;
        if (side == 0) {
          ctx_.table->AddUpload(handle_, chunk.size());
        } else {
          ctx_.table->AddDownload(handle_, chunk.size());
        }
      }
    }
    return 200;
  }

  const ProxyContext& ctx_;
  const ProxyInbound& inbound_;
  UniqueFd client_;
  const std::chrono::steady_clock::time_point started_;
  std::string source_ip_;
  int source_port_ = 0;
  // Log prefixes: name_ names the inbound, where_ adds the client's address, and out_name_ names
  // the chosen outbound.
  std::string name_;
  std::string where_;
  std::string out_name_;

  std::string buf_;  // what the client sent so far
  MessageHead head_;
  // Number of bytes at the start of buf_ taken by the request head; whatever follows is body or
  // tunnel data.
  std::size_t head_size_ = 0;
  bool connect_ = false;
  HttpUrl url_;
  std::uint64_t body_length_ = 0;
  std::uint64_t handle_ = 0;  // 0 until the connection is listed
};

}  // namespace

void ServeProxyConnection(const ProxyContext& ctx, const ProxyInbound& inbound, int fd) {
  Session(ctx, inbound, fd).Run();
}

}  // namespace mirakon::fakes::standin
