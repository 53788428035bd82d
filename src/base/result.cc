#include "base/result.h"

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

}  // namespace mirakon
