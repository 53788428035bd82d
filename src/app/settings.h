// Thread safety: Settings is a plain value. SettingsStore: any thread; the
// record is guarded by mu_.
//
// The user's settings, kept in settings.json in the data folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace mirakon::app {

struct Settings {
  bool error_reporting = true;
  std::string install_id;
  std::string mode;  // "", "smart" or "global"; anything else fails at connect

  bool operator==(const Settings&) const = default;
};

// Reads `text` over `base` the way the file has always been read: keys
// matched exactly or without regard to case, unknown keys ignored, null and
// wrongly typed values leave their field alone, members applied in turn
// (repeats included). nullopt when the text is not a JSON object.
std::optional<Settings> DecodeSettingsObject(std::string_view text, Settings base);

// The same, with a text that is not a JSON object changing nothing.
Settings DecodeSettings(std::string_view text, Settings base);

// The file's bytes: keys in the order error_reporting, install_id, mode
// ("mode" left out when empty), two-space indent, no final line end.
std::string EncodeSettings(const Settings& s);

class SettingsStore {
 public:
  explicit SettingsStore(std::string path);

  // Defaults, then the file. When no install id was read, a new one from
  // `new_id` is stored and the file written; otherwise the file is left as
  // it is. A file that exists but cannot be read as a data file (not a
  // regular file, a link, over files::kDataFileCap) or is not a JSON object
  // is damaged: it is moved aside to "<path>.bad" and the settings start as
  // for a missing file, except that error reporting is off (and saved so),
  // since the user may have turned it off in the lost file. Call once at
  // start-up.
  void Load(const std::function<std::string()>& new_id) EXCLUDES(mu_);

  // Writes the record; a failure is ignored and the in-memory values stay.
  void Save() EXCLUDES(mu_);

  Settings Get() const EXCLUDES(mu_);

  // Applies `change` to the record under the lock, then writes the file
  // (a failure is ignored) and returns the new record. The file is written
  // after the lock is released, so two changes reach it in the order they
  // were made only when one thread makes them: the menu's UI thread.
  Settings Update(const std::function<void(Settings&)>& change) EXCLUDES(mu_);
  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  mutable Mutex mu_;
  Settings settings_ GUARDED_BY(mu_);
};

}  // namespace mirakon::app
