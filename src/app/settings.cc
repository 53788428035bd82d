#include "app/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/product.h"
#include "base/files.h"
#include "base/json.h"

namespace mirakon::app {

namespace {

template <bool Settings::*kField>
void SetBool(const json::OrderedJson& v, Settings& s) {
  if (v.is_boolean()) s.*kField = v.get<bool>();
}

template <std::string Settings::*kField>
void SetText(const json::OrderedJson& v, Settings& s) {
  if (v.is_string()) s.*kField = v.get<std::string>();
}

// The file's members; a value of the wrong type (or null) leaves its field.
struct SettingsField {
  const char* name;
  void (*set)(const json::OrderedJson&, Settings&);
};

constexpr SettingsField kSettingsFields[] = {
    {"error_reporting", SetBool<&Settings::error_reporting>},
    {"install_id", SetText<&Settings::install_id>},
    {"mode", SetText<&Settings::mode>},
};

// Whether anything, even a dangling link, stands at `path`. An answer other
// than "no such entry" counts as something there that cannot be read.
bool EntryExists(const std::string& path) {
  struct stat sb {};
  return ::lstat(path.c_str(), &sb) == 0 || errno != ENOENT;
}

}  // namespace

std::optional<Settings> DecodeSettingsObject(std::string_view text, Settings base) {
  std::vector<json::Member> members;
  auto doc = json::ParseOrdered(text, &members);
  if (!doc || !doc->is_object()) return std::nullopt;
  for (const json::Member& m : members) {
    if (const SettingsField* field = json::FindField(m.name, kSettingsFields)) {
      field->set(m.value, base);
    }
  }
  return base;
}

Settings DecodeSettings(std::string_view text, Settings base) {
  return DecodeSettingsObject(text, base).value_or(base);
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
  bool damaged = false;
  if (EntryExists(path_)) {
    auto text = files::Read(path_, files::kDataFile);
    std::optional<Settings> read = text ? DecodeSettingsObject(*text, s) : std::nullopt;
    damaged = !read;
    if (read) s = *read;
  }
  if (damaged) {
    // Kept for the user, never overwritten by the save below. Reporting
    // stays off: the lost file may have said so, and sending reports the
    // user refused is worse than missing some.
    (void)::rename(path_.c_str(), (path_ + std::string(kDamagedSettingsSuffix)).c_str());
    s = Settings{};
    s.error_reporting = false;
  }
  const bool fresh_id = s.install_id.empty();
  if (fresh_id) s.install_id = new_id();
  {
    MutexLock lock(mu_);
    settings_ = s;
  }
  if (fresh_id || damaged) Save();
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
