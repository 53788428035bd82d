/*
 * Errors compare by node identity, not by text: copies share one node, and Wrap links an inner
 * error that Is follows down the chain.
 */
#include "base/result.h"

#include <cstring>

namespace mirakon {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr})) {}

Error Error::Wrap(const Error& inner, std::string text) {
  Error e(std::move(text));
  e.node_ = std::make_shared<const Node>(
      Node{e.node_->text, std::make_shared<const Error>(inner)});
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->wrapped()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only an ASCII first letter is lowered, so "No such file or directory" becomes "no such file or
  // directory".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace mirakon
