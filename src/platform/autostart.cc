/*
 * Implements an Autostart over one entry file whose existence alone is the on/off state. Enable
 * asks the supplied function for the entry text, creates the folder, then writes by atomic rename.
 * Disable unlinks the file and IsEnabled looks for it with lstat. The text function runs on each
 * Enable, so a bad program path fails before the disk is touched. CheckEntryProgram holds the
 * program-path rules that both entry builders call.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "base/utf8.h"
#include "platform/autostart_internal.h"

namespace mirakon::platform {
namespace {

class FileAutostart final : public Autostart {
 public:
  FileAutostart(std::string path, std::function<Result<std::string>()> make_text)
      : path_(std::move(path)), make_text_(std::move(make_text)) {}

  const std::string& EntryPath() const override { return path_; }

  Status Enable() override {
    if (path_.empty()) return Error("no home folder to keep the login entry in");
    Result<std::string> text = make_text_();
    if (!text) return text.error();
    Status made = files::MakeDirs(files::Dir(path_));
    if (!made) return made;
    // Renamed into place: a session that logs in meanwhile reads a whole
    // entry, and a link someone left at the path is replaced, not followed.
    return files::WriteAtomic(path_, *text);
  }

  Status Disable() override {
    // Without a home folder no entry can exist, so there is nothing to remove.
    if (path_.empty()) return OkStatus();
    // An entry already gone (ENOENT) counts as success.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return Error(fmt::format("remove {}: {}", path_, ErrnoText(errno)));
    }
    return OkStatus();
  }

  bool IsEnabled() const override {
    struct stat st {};
    // lstat does not follow links, so a dangling link at the path still reads as enabled.
    return !path_.empty() && ::lstat(path_.c_str(), &st) == 0;
  }

 private:
  const std::string path_;
  const std::function<Result<std::string>()> make_text_;
};

}  // namespace

Status CheckEntryProgram(std::string_view program) {
  if (program.empty() || program.front() != '/') {
    return Error(fmt::format("program path is not absolute: {}", program));
  }
  if (!utf8::Valid(program)) return Error("program path is not valid UTF-8");
  for (char c : program) {
    const auto byte = static_cast<unsigned char>(c);
    // Tabs and line breaks are caught here; bytes above 0x7f pass, having been checked as UTF-8.
    if (byte < 0x20 || byte == 0x7f) return Error("program path holds a control character");
  }
  return OkStatus();
}

std::unique_ptr<Autostart> NewFileAutostart(std::string path,
                                            std::function<Result<std::string>()> make_text) {
  return std::make_unique<FileAutostart>(std::move(path), std::move(make_text));
}

}  // namespace mirakon::platform
