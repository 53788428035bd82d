// Thread safety: pure functions, and Autostart objects as autostart.h says.
//
// What the two autostart variants share: the checks on the program path they
// write into their entries, and the entry file itself (written whole,
// removed, looked for), which only differs in where it lives and what it
// holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/autostart.h"

namespace mirakon::platform {

// Fails unless `program` is an absolute path of valid UTF-8 without control
// characters: the entries could not say anything else unambiguously, and a
// line break would end the entry's line early.
Status CheckEntryProgram(std::string_view program);

// An Autostart over the file `path`; each Enable writes what `make_text`
// gives. An empty `path` means no home folder is known.
std::unique_ptr<Autostart> NewFileAutostart(std::string path,
                                            std::function<Result<std::string>()> make_text);

}  // namespace mirakon::platform
