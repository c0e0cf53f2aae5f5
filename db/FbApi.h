#pragma once

// The one place that includes the Firebird client interface. Interfaces are held by fb::Ptr
// (Database.h).
#include <firebird/Interface.h>

namespace rfd::fb {

Firebird::IMaster* master();

} // namespace rfd::fb
