#include "FbApi.h"

namespace rfd::fb {

Firebird::IMaster* master()
{
    static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
    return m;
}

} // namespace rfd::fb
