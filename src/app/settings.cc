#include "app/settings.h"

#include "base/files.h"
#include "base/json.h"

namespace mirakon::app {

Settings DecodeSettings(std::string_view text, Settings base) {
  auto doc = json::ParseOrdered(text);
  if (!doc || !doc->is_object()) return base;
  static const char* const kFields[] = {"error_reporting", "install_id", "mode"};
  for (const auto& [key, value] : doc->items()) {
    switch (json::MatchField(key, kFields)) {
      case 0:
        if (value.is_boolean()) base.error_reporting = value.get<bool>();
        break;
      case 1:
        if (value.is_string()) base.install_id = value.get<std::string>();
        break;
      case 2:
        if (value.is_string()) base.mode = value.get<std::string>();
        break;
      default:
        break;
    }
  }
  return base;
}

std::string EncodeSettings(const Settings& s) {
  json::OrderedJson j = json::OrderedJson::object();
  j["error_reporting"] = s.error_reporting;
  j["install_id"] = s.install_id;
  if (!s.mode.empty()) j["mode"] = s.mode;
  return json::Dump(j, 2);
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

void SettingsStore::Load(const std::function<std::string()>& new_id) {
  Settings s;
  if (auto text = files::Read(path_)) s = DecodeSettings(*text, s);
  const bool fresh_id = s.install_id.empty();
  if (fresh_id) s.install_id = new_id();
  {
    MutexLock lock(mu_);
    settings_ = s;
  }
  if (fresh_id) Save();
}

void SettingsStore::Save() {
  std::string bytes = EncodeSettings(Get());
  // Replaced atomically: a crash mid-write must not cost the install id.
  (void)files::WriteAtomic(path_, bytes);
}

Settings SettingsStore::Update(const std::function<void(Settings&)>& change) {
  Settings now;
  {
    MutexLock lock(mu_);
    change(settings_);
    now = settings_;
  }
  (void)files::WriteAtomic(path_, EncodeSettings(now));
  return now;
}

Settings SettingsStore::Get() const {
  MutexLock lock(mu_);
  return settings_;
}

}  // namespace mirakon::app
