#pragma once

#include "Value.h"

#include <string>

namespace rfd {

// A value for a person to read in a report, UTF-8: NULL, numbers and text as such (text in
// quotes, a CHAR without its padding), anything else by its size.
std::string readable(const Value& v);

} // namespace rfd
