/*
 * Defines the error that every profile error wraps, plus two Profile helpers that only read
 * fields: Secrets picks the values error reports must hide, and ToJson writes the stored profile
 * form.
 */
#include "configgen/profile.h"

#include "base/json.h"

namespace mirakon::configgen {

const Error& ErrInvalidProfile() {
  // Allocated once and never freed, so the returned reference stays valid even during static
  // destruction.
  static const Error* const kErr = new Error("invalid profile");
  return *kErr;
}

Error Invalid(std::string message) {
  return Error::Wrap(ErrInvalidProfile(), ErrInvalidProfile().text() + ": " + message);
}

std::vector<std::string> Profile::Secrets() const {
  std::vector<std::string> out;
  for (const std::string* v : {&uuid, &public_key, &short_id}) {
    if (v->size() >= 4) out.push_back(*v);
  }
  return out;
}

std::string Profile::ToJson() const {
  json::OrderedJson j = json::OrderedJson::object();
  if (!name.empty()) j["name"] = name;
  j["server"] = server;
  j["server_port"] = server_port;
  j["uuid"] = uuid;
  j["server_name"] = server_name;
  j["public_key"] = public_key;
  j["short_id"] = short_id;
  if (!flow.empty()) j["flow"] = flow;
  if (!fingerprint.empty()) j["fingerprint"] = fingerprint;
  return json::Dump(j, 2);
}

}  // namespace mirakon::configgen
