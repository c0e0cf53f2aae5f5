#pragma once

#include "platform/Errors.h"

namespace rfd {

// PLOVIK.INI says something that cannot be used: a line of the wrong shape, or one that names a
// column the database does not have or that cannot hold what it says. The text names the line.
class SettingRefused : public Refusal {
public:
    using Refusal::Refusal;
};

} // namespace rfd
