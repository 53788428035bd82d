#include "runner/profile_store.h"

#include "base/files.h"

namespace mirakon::runner {

ProfileStore::ProfileStore(std::string data_dir) : data_dir_(std::move(data_dir)) {}

std::string ProfileStore::ProfilePath() const { return files::Join(data_dir_, "profile.json"); }

Result<configgen::Profile> ProfileStore::ImportProfile(std::string_view text) const {
  auto profile = configgen::ParseAny(text);
  if (!profile) return profile.error();
  // A failure here shows up as the write error below.
  (void)files::MakeDirs(data_dir_);
  // Written beside the old file and renamed over it: a crash or a full disk
  // mid-write leaves the previous profile whole instead of a truncated one.
  Status st = files::WriteAtomic(ProfilePath(), profile->ToJson());
  if (!st) return st.error();
  return profile;
}

Result<configgen::Profile> ProfileStore::LoadProfile() const {
  // Another program of the user may put a FIFO or a link to /dev/zero here;
  // either reads as "no profile" instead of hanging or filling memory.
  auto data = files::Read(ProfilePath(), files::kDataFile);
  if (!data) return Error("no profile imported yet");
  return configgen::ParseJSONProfile(*data);
}

}  // namespace mirakon::runner
