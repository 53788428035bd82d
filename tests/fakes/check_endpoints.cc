/*
 * CheckEndpoints gives its CollectorServer a handler that answers 204 for any target ending in
 * /generate_204 and 200 for any other target, then starts the server. Urls and UrlList are meant
 * for use after Start, since the port is 0 until then.
 */
#include "fakes/check_endpoints.h"

namespace mirakon::fakes {

Status CheckEndpoints::Start() {
  server_.SetHandler([](const RecordedRequest& req) {
    CollectorReply reply;
    reply.status = req.target.ends_with("/generate_204") ? 204 : 200;
    return reply;
  });
  return server_.Start();
}

// Three of the four checks share /generate_204; only the portal gets "/", and so a 200.
runner::ProbeUrls CheckEndpoints::Urls() const {
  return {.core = server_.Url("/generate_204"),
          .foreign = server_.Url("/generate_204"),
          .cn_portal = server_.Url("/"),
          .cn_check = server_.Url("/generate_204")};
}

std::string CheckEndpoints::UrlList() const {
  const runner::ProbeUrls u = Urls();
  return u.core + "," + u.foreign + "," + u.cn_portal + "," + u.cn_check;
}

}  // namespace mirakon::fakes
