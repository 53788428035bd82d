// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace mirakon::configgen {

// Placeholder text (such as "__SERVER__") and what stands in its place.
using Placeholders = std::vector<std::pair<std::string_view, std::string>>;

// Replaces every placeholder inside every string value of `node`, at any
// depth; object keys are left alone. Each string is read once from left to
// right and inserted values are never searched again, so a value that itself
// reads like a placeholder stays as it is and the result does not depend on
// the order of `placeholders`.
void ReplaceAll(json::Json& node, const Placeholders& placeholders);

}  // namespace mirakon::configgen
