#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/ascii.h"
#include "net/http_client.h"

namespace mirakon::net {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> Do(const HttpRequest& request) override;
};

Result<HttpResponse> CurlHttpClient::Do(const HttpRequest& request) {
  GlobalInit();
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("{} {}: {}", request.method, request.url, why));
  };
  // A fresh handle per exchange: nothing (connections, cookies, DNS cache)
  // carries over from one exchange to the next.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("cannot create HTTP handle");
  CURL* h = curl.get();

  Exchange ex;
  ex.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_slist* list = nullptr;
  for (const auto& [k, v] : request.headers) {
    list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
  }
  // curl would otherwise wait for "100 Continue" before sending larger
  // bodies, which plain servers never answer.
  if (!HasHeader(request.headers, "Expect")) list = curl_slist_append(list, "Expect:");
  if (!HasHeader(request.headers, "Connection")) list = curl_slist_append(list, "Connection: close");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(list, curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  if (request.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->address.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // An empty exception list sends every host through the proxy, loopback
    // included, whatever NO_PROXY says.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!request.proxy->user.empty() || !request.proxy->password.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, request.proxy->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, request.proxy->password.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    // An empty proxy turns off http_proxy and friends from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method == "POST") {
      // POST itself (not a custom method) so that 301/302/303 turn into a GET
      // without body, as browsers and other clients do.
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (request.method.empty() ||
               request.method.find_first_of(" \t\r\n") != std::string::npos) {
      return fail("invalid method");
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (ex.body_too_large) return fail("response body too large");
  if (rc != CURLE_OK) {
    return fail(errbuf[0] != '\0' ? std::string_view(errbuf) : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  ex.response.status = static_cast<int>(status);
  ex.response.url = effective != nullptr ? effective : request.url;
  return std::move(ex.response);
}

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient() { return std::make_unique<CurlHttpClient>(); }

HttpClient& DefaultHttpClient() {
  static HttpClient* client = new CurlHttpClient();  // never destroyed: used by threads at exit
  return *client;
}

}  // namespace mirakon::net
