#include "core_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "http_message.h"

namespace mirakon::fakes::standin {
namespace {

constexpr std::chrono::seconds kHeadTimeout{30};

}  // namespace

CoreServer::CoreServer(CoreConfig config, const Logger& log) : config_(std::move(config)), log_(log) {}

CoreServer::~CoreServer() {
  Stop();
  for (int* fd : {&stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
  }
}

Status CoreServer::Listen() {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  for (const auto& p : config_.proxies) {
    int port = 0;
    Result<int> fd = ListenTcp(p.listen.ip, p.listen.port, port);
    if (!fd) return Error(fmt::format("start inbound/{}[{}]: {}", p.type, p.tag, fd.error().text()));
    // The stored pointer refers into config_.proxies, which must stay unchanged while listeners
    // exist. A null pointer marks the controller's listener for AcceptLoop.
    listeners_.push_back({*fd, &p});
    log_.Info(fmt::format("inbound/{}[{}]: tcp server started at {}", p.type, p.tag, JoinHostPort(p.listen.ip, port)));
  }
  if (config_.has_controller) {
    int port = 0;
    const ListenAddress& at = config_.controller.listen;
    Result<int> fd = ListenTcp(at.ip, at.port, port);
    if (!fd) return Error(fmt::format("start clash-api: {}", fd.error().text()));
    listeners_.push_back({*fd, nullptr});
    log_.Info(fmt::format("clash-api: restful api listening at {}", JoinHostPort(at.ip, port)));
  }
  return OkStatus();
}

void CoreServer::Start() {
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void CoreServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // The byte is never read, so the pipe stays readable and every later wait on it returns at once.
  if (stop_pipe_[1] >= 0) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &b, 1);
  }
  // The acceptor is joined before workers_ is touched, because while it runs only the accept
  // thread adds to and reaps that list.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_) w.thread.join();
  workers_.clear();
  for (auto& l : listeners_) ::close(l.fd);
  listeners_.clear();
}

void CoreServer::ReapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CoreServer::AcceptLoop() {
  const ProxyContext ctx{&config_, &log_, &table_, stop_pipe_[0], &upstream_};
  std::vector<pollfd> fds;
  for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
  fds.push_back({stop_pipe_[0], POLLIN, 0});
  for (;;) {
    for (auto& p : fds) p.revents = 0;
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0 && errno == EINTR) continue;
    // Any poll error other than EINTR, or activity on the stop pipe (the last entry), ends the
    // loop. fds[i] lines up with listeners_[i].
    if (r < 0 || fds.back().revents != 0) return;
    // Workers are reaped only after a wakeup, so an ended thread still counts toward
    // kMaxConnections until the next connection wakes the loop.
    ReapFinished();
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (fds[i].revents == 0) continue;
      int fd = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (workers_.size() >= kMaxConnections) {
        log_.Warn("too many open connections; closing a new one");
        ::close(fd);
        continue;
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      const ProxyInbound* inbound = listeners_[i].inbound;
      workers_.push_back({std::thread([this, ctx, inbound, fd, done] {
                            if (inbound != nullptr) {
                              ServeProxyConnection(ctx, *inbound, fd);
                            } else {
                              ServeController(fd);
                            }
                            done->store(true);
                          }),
                          done});
    }
  }
}

void CoreServer::ServeController(int raw_fd) {
  UniqueFd fd(raw_fd);
  const int stop = stop_pipe_[0];
  auto reply = [&](int status, std::string_view type, std::string_view body) {
    (void)WriteAll(fd.get(), SimpleResponse(status, type, body), stop, After(kHeadTimeout));
  };
  std::string buf;
  MessageHead head;
  std::size_t size = 0;
  const Deadline deadline = After(kHeadTimeout);
  for (;;) {
    HeadResult r = ParseRequestHead(buf, head, size);
    if (r == HeadResult::kComplete) break;
    if (r == HeadResult::kMalformed) return reply(400, "text/plain; charset=utf-8", "bad request\n");
    if (r == HeadResult::kTooLarge) return reply(431, "text/plain; charset=utf-8", "header too large\n");
    if (ReadSome(fd.get(), buf, 16 * 1024, stop, deadline) != Io::kOk) return;
  }

  const std::string& secret = config_.controller.secret;
  // The secret is checked before the path, so without a matching Bearer header every path, even an
  // unknown one, gets 401.
  if (!secret.empty()) {
    std::optional<std::string> auth = head.Find("Authorization");
    if (!auth || !SameSecret(*auth, "Bearer " + secret)) {
      return reply(401, "application/json", "{\"message\":\"Unauthorized\"}\n");
    }
  }
  std::string_view path = head.second;
  // The query string is dropped, so /connections?x=1 is served. The method is checked after the
  // path, giving 404 before 405.
  path = path.substr(0, path.find('?'));
  if (path != "/connections") return reply(404, "text/plain; charset=utf-8", "404 page not found\n");
  if (head.first != "GET") return reply(405, "", "");
  reply(200, "application/json", json::Dump(table_.Snapshot()) + "\n");
}

}  // namespace mirakon::fakes::standin
