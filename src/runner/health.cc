/*
 * Gives the user's text for the first failed check; a failed core check hides the other two.
 */
#include "runner/health.h"

namespace mirakon::runner {

std::string Health::Reason() const {
  if (!core) return "连不上 VPN 服务器";
  if (!foreign) return "国外网站打不开";
  if (!cn) return "国内网站打不开";
  return "";
}

}  // namespace mirakon::runner
