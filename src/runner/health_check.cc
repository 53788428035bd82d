#include "runner/health_check.h"

#include <fmt/format.h>

#include "runner/runner.h"
#include "runner/status_text.h"

namespace mirakon::runner {

ProbeUrls DefaultProbeUrls() {
  return {
      .core = "http://www.gstatic.com/generate_204",
      .foreign = "http://cp.cloudflare.com/generate_204",
      .cn_portal = "http://www.baidu.com/",
      .cn_check = "http://connect.rom.miui.com/generate_204",
  };
}

HealthChecker::HealthChecker(Options options)
    : options_(std::move(options)),
      http_(options_.http != nullptr ? *options_.http : net::DefaultHttpClient()),
      clock_(options_.clock != nullptr ? *options_.clock : RealClock()) {}

Status HealthChecker::Get(const std::string& url, const CoreEndpoints* core) const {
  net::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = options_.timeout;
  req.read_body = false;
  if (core != nullptr) {
    req.proxy = net::HttpProxy{.address = fmt::format("http://127.0.0.1:{}", core->port),
                               .user = core->user,
                               .password = core->pass};
  }
  auto resp = http_.Do(req);
  if (!resp) return resp.error();
  if (resp->status >= 400) return Error(fmt::format("status {}", resp->status));
  return OkStatus();
}

Status HealthChecker::Probe(const CoreEndpoints& core, const std::string& url) const {
  return Get(url, &core);
}

Status HealthChecker::DirectGet(const std::string& url) const { return Get(url, nullptr); }

Health HealthChecker::ProbeAll(const CoreEndpoints& core) const {
  Health h;
  h.at = clock_.Now();
  h.latency_ms = -1;
  std::vector<std::string> errors;

  if (Status st = Probe(core, options_.urls.core); st) {
    h.core = true;
  } else {
    errors.push_back("core: " + st.error().text());
  }

  const MonoTime began = clock_.MonoNow();
  if (Status st = DirectGet(options_.urls.foreign); st) {
    h.foreign = true;
    h.latency_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.MonoNow() - began).count();
  } else {
    errors.push_back("foreign: " + st.error().text());
  }

  // The check endpoint is asked only when the portal failed; the portal's
  // failure stays in the errors either way.
  for (const std::string* url : {&options_.urls.cn_portal, &options_.urls.cn_check}) {
    Status st = DirectGet(*url);
    if (st) {
      h.cn = true;
      break;
    }
    errors.push_back("cn: " + st.error().text());
  }

  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) h.errors += "; ";
    h.errors += errors[i];
  }
  return h;
}

// ---- The Runner's part ----

Health Runner::Health() const {
  MutexLock lock(mu_);
  return health_;
}

Health Runner::ProbeAll(const CoreEndpoints& core) const { return checker_.ProbeAll(core); }

Status Runner::Probe(const std::string& url) const { return checker_.Probe(Endpoints(), url); }

bool Runner::ApplyHealth(bool at_start, const runner::Health& h, const StopSignal* loop) {
  const std::string reason = h.Reason();
  const bool healthy = h.Healthy();
  const runner::State state = healthy ? State::kConnected : State::kDegraded;
  std::string text = reason;
  if (healthy) text = reason.empty() ? "connected" : "connected, " + reason;

  StateHook hook;
  bool report_it = false;
  {
    MutexLock lock(mu_);
    // The process of this loop has ended: its exit watcher already set the
    // state that counts. Checked under mu_, where the watcher stops the
    // loop, so a result is either dropped or stored before that state.
    if (loop != nullptr && loop->IsStopped()) return false;
    // Stored before the state, so a hook that asks for the status line sees
    // this cycle's latency and reason.
    health_ = h;
    if (healthy) retries_ = 0;
    hook = StoreState(state);
    report_it = !reason.empty() && reason != last_reason_;
    last_reason_ = reason;
  }
  if (hook) hook(state, text);

  if (!options_.reporter) return true;
  if (healthy) {
    std::shared_ptr<ReportSink> sink = options_.reporter;
    tasks_.Run([sink] { sink->Flush(); });
  }
  if (report_it) {
    const char* type = h.core ? "routing_fail" : "connect_fail";
    const char* prefix = at_start ? "start probe failed: " : "health probe failed: ";
    Report(type, prefix + h.errors);
  }
  return true;
}

void Runner::HealthLoop(StopSignal& stop, const CoreEndpoints& core) {
  auto prompt = std::make_shared<PromptChecks>();
  {
    MutexLock lock(mu_);
    prompt_ = prompt;
  }
  // Every way out answers the callers still waiting; a newer loop (a
  // restart) may already have put its own in place.
  struct Closer {
    Runner* r;
    std::shared_ptr<PromptChecks>& p;
    ~Closer() {
      {
        MutexLock lock(r->mu_);
        if (r->prompt_ == p) r->prompt_.reset();
      }
      p->Close();
    }
  } closer{this, prompt};

  for (;;) {
    const auto wait = State() == State::kConnected ? std::chrono::seconds(60)
                                                   : std::chrono::seconds(10);
    if (!prompt->Sleep(clock_, clock_.MonoNow() + wait, stop)) return;
    // Asks that come during this cycle wait for the next one: their
    // network may have changed after this one began.
    (void)prompt->Take();
    const runner::State now = State();
    if (now != State::kConnected && now != State::kDegraded) {
      prompt->Serve(std::nullopt);
      continue;
    }
    const runner::Health h = checker_.ProbeAll(core);
    const bool applied = ApplyHealth(false, h, &stop);
    prompt->Serve(applied ? std::optional<runner::Health>(h) : std::nullopt);
  }
}

std::optional<Health> Runner::CheckNow() {
  std::shared_ptr<PromptChecks> prompt;
  {
    MutexLock lock(mu_);
    prompt = prompt_;
  }
  if (prompt == nullptr) return std::nullopt;
  return prompt->Ask();
}

std::string Runner::StatusText(runner::State state, std::string_view text) const {
  std::string mode;
  runner::Health health;
  {
    MutexLock lock(mu_);
    mode = mode_;
    health = health_;
  }
  return runner::StatusText(state, text, mode, health);
}

}  // namespace mirakon::runner
