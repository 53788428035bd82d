/*
 * Builds the process's HTTP client, a plain client that hands what it cannot serve to a libcurl
 * client, and one shared instance that is never freed.
 */
#include "net/http_client.h"

#include <memory>

namespace mirakon::net {
namespace {

class LayeredHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> Do(const HttpRequest& request) override { return plain_->Do(request); }

 private:
  // Declared before plain_, so it exists when plain_ takes its pointer, and it is destroyed after
  // plain_.
  std::unique_ptr<HttpClient> tls_ = NewCurlHttpClient();
  std::unique_ptr<HttpClient> plain_ = NewPlainHttpClient(tls_.get());
};

}  // namespace

std::unique_ptr<HttpClient> NewHttpClient() { return std::make_unique<LayeredHttpClient>(); }

HttpClient& DefaultHttpClient() {
  static HttpClient* client =
      NewHttpClient().release();  // never destroyed: used by threads at exit
  return *client;
}

}  // namespace mirakon::net
