#pragma once

// The one place that includes the Firebird client interface.
#include <firebird/Interface.h>

namespace rfd::fb {

Firebird::IMaster* master();

} // namespace rfd::fb
