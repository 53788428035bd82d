// The stored profile: profile.json in the data folder.

#include "base/files.h"
#include "runner/runner.h"

namespace mirakon::runner {

Result<configgen::Profile> Runner::ImportProfile(std::string_view text) {
  auto profile = configgen::ParseAny(text);
  if (!profile) return profile.error();
  // A failure here shows up as the write error below.
  (void)files::MakeDirs(options_.data_dir);
  // Written beside the old file and renamed over it: a crash or a full disk
  // mid-write leaves the previous profile whole instead of a truncated one.
  Status st = files::WriteAtomic(ProfilePath(), profile->ToJson());
  if (!st) return st.error();
  return profile;
}

Result<configgen::Profile> Runner::LoadProfile() const {
  // Only a regular file of data-file size is a stored profile; anything else
  // another program put there reads as no profile at all.
  auto data = files::Read(ProfilePath(), files::kDataFile);
  if (!data) return Error("no profile imported yet");
  return configgen::ParseJSONProfile(*data);
}

}  // namespace mirakon::runner
