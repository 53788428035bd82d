// libcurl serves the exchanges that need TLS. It is loaded the first time
// one comes: linked in, it and what it pulls (the TLS stacks, Kerberos,
// LDAP, SSH...) would take several megabytes of every running app that
// never sends one.

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstring>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/ascii.h"
#include "net/http_client.h"

namespace mirakon::net {
namespace {

// The libcurl functions this client calls, looked up once.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// libcurl, loaded and initialised on first use; nullptr when it cannot be.
// Never unloaded: handles may be in use on other threads at exit.
const CurlApi* Curl() {
  static const CurlApi* const api = []() -> const CurlApi* {
    void* lib = ::dlopen(MIRAKON_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto* a = new CurlApi();
    bool all = true;
    auto bind = [&](auto& fn, const char* name) {
      void* p = ::dlsym(lib, name);
      all = all && p != nullptr;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    bind(a->global_init, "curl_global_init");
    bind(a->easy_init, "curl_easy_init");
    bind(a->easy_cleanup, "curl_easy_cleanup");
    bind(a->easy_setopt, "curl_easy_setopt");
    bind(a->easy_perform, "curl_easy_perform");
    bind(a->easy_getinfo, "curl_easy_getinfo");
    bind(a->easy_strerror, "curl_easy_strerror");
    bind(a->slist_append, "curl_slist_append");
    bind(a->slist_free_all, "curl_slist_free_all");
    bind(a->url, "curl_url");
    bind(a->url_cleanup, "curl_url_cleanup");
    bind(a->url_set, "curl_url_set");
    bind(a->url_get, "curl_url_get");
    bind(a->free, "curl_free");
    if (!all || a->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      delete a;
      ::dlclose(lib);
      return nullptr;
    }
    return a;
  }();
  return api;
}

bool HasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (ascii::EqualFold(k, name)) return true;
  }
  return false;
}

struct Exchange {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool body_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!ex->request->read_body) return n;
  if (ex->response.body.size() + n > ex->request->max_body_bytes) {
    ex->body_too_large = true;
    return 0;  // makes curl stop with a write error
  }
  ex->response.body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim or redirect answer came before, so only
    // the headers of the last answer are kept.
    ex->response.headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

// One hop of an exchange: the answer, and where it redirects to when curl
// was told not to follow.
struct Hop {
  HttpResponse response;
  std::string redirect_url;
};

// A lower-case ASCII copy: scheme and host compare without regard to case.
std::string Lower(const char* s) {
  std::string out = s != nullptr ? s : "";
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "scheme://host:port" of an absolute URL, with the scheme's default port
// filled in; nullopt when curl cannot parse it.
std::optional<std::string> Origin(const CurlApi& api, const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(api.url(), api.url_cleanup);
  if (!u || api.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    if (api.url_get(u.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) {
      return std::nullopt;
    }
    parts[i] = Lower(part);
    api.free(part);
  }
  return fmt::format("{}://{}:{}", parts[0], parts[1], parts[2]);
}

// The method of the next hop, as curl picks it when it follows by itself:
// 301 and 302 turn a POST into a GET, 303 turns anything but HEAD into one.
std::string MethodAfter(long status, const std::string& method) {
  if ((status == 301 || status == 302) && method == "POST") return "GET";
  if (status == 303 && method != "HEAD") return "GET";
  return method;
}

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> Do(const HttpRequest& request) override;

 private:
  // One exchange with `url` and `method` instead of the request's own; with
  // `follow`, curl follows redirects itself within the same time-out.
  Result<Hop> Perform(const CurlApi& api, const HttpRequest& request, const std::string& url, const std::string& method,
                      bool follow, std::chrono::milliseconds timeout);
};

Result<HttpResponse> CurlHttpClient::Do(const HttpRequest& request) {
  const CurlApi* api = Curl();
  if (api == nullptr) {
    return Error(fmt::format("{} {}: HTTP library unavailable", request.method, request.url));
  }
  if (request.redirects == Redirects::kAny) {
    auto hop = Perform(*api, request, request.url, request.method, /*follow=*/true, request.timeout);
    if (!hop) return hop.error();
    return std::move(hop->response);
  }
  // curl has no say over where a redirect goes, only whether it is
  // followed: each hop is its own exchange, and the origin is checked
  // before anything is sent to the next one.
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("{} {}: {}", request.method, request.url, why));
  };
  const auto origin = Origin(*api, request.url);
  if (!origin) return fail("malformed URL");
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  std::string url = request.url;
  std::string method = request.method;
  for (int hops = 0;; ++hops) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail("timed out");
    auto hop = Perform(*api, request, url, method, /*follow=*/false, left);
    if (!hop) return hop.error();
    if (hop->redirect_url.empty()) return std::move(hop->response);
    if (hops >= request.max_redirects) {
      return fail(fmt::format("more than {} redirects", request.max_redirects));
    }
    if (Origin(*api, hop->redirect_url) != origin) return fail("redirect to another origin refused");
    method = MethodAfter(hop->response.status, method);
    url = std::move(hop->redirect_url);
  }
}

Result<Hop> CurlHttpClient::Perform(const CurlApi& api, const HttpRequest& request, const std::string& url,
                                    const std::string& method, bool follow,
                                    std::chrono::milliseconds timeout) {
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("{} {}: {}", request.method, request.url, why));
  };
  // A fresh handle per exchange: nothing (connections, cookies, DNS cache)
  // carries over from one exchange to the next.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return fail("cannot create HTTP handle");
  CURL* h = curl.get();

  Exchange ex;
  ex.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) {
    list = api.slist_append(list, fmt::format("{}: {}", k, v).c_str());
  }
  // curl would otherwise wait for "100 Continue" before sending larger
  // bodies, which plain servers never answer.
  if (!HasHeader(request.headers, "Expect")) list = api.slist_append(list, "Expect:");
  if (!HasHeader(request.headers, "Connection")) list = api.slist_append(list, "Connection: close");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, api.slist_free_all);

  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  api.easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api.easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  api.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  if (request.proxy) {
    api.easy_setopt(h, CURLOPT_PROXY, request.proxy->address.c_str());
    api.easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // An empty exception list sends every host through the proxy, loopback
    // included, whatever NO_PROXY says.
    api.easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!request.proxy->user.empty() || !request.proxy->password.empty()) {
      api.easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy->user.c_str());
      api.easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy->password.c_str());
      api.easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    // An empty proxy turns off http_proxy and friends from the environment.
    api.easy_setopt(h, CURLOPT_PROXY, "");
  }

  if (method == "GET") {
    api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    api.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (method == "POST") {
      // POST itself (not a custom method) so that 301/302/303 turn into a GET
      // without body, as browsers and other clients do.
      api.easy_setopt(h, CURLOPT_POST, 1L);
    } else if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos) {
      return fail("invalid method");
    } else {
      api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode rc = api.easy_perform(h);
  if (ex.body_too_large) return fail("response body too large");
  if (rc != CURLE_OK) {
    return fail(errbuf[0] != '\0' ? std::string_view(errbuf) : api.easy_strerror(rc));
  }
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  api.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  ex.response.status = static_cast<int>(status);
  ex.response.url = effective != nullptr ? effective : url;
  Hop hop{std::move(ex.response), {}};
  char* next = nullptr;
  if (!follow && api.easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
      next != nullptr) {
    hop.redirect_url = next;
  }
  return hop;
}

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient() { return std::make_unique<CurlHttpClient>(); }


}  // namespace mirakon::net
