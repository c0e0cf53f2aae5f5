#include "Config.h"

#include "ProfileString.h"

namespace rfd {

BaseConfig readBaseConfig(const std::string& path)
{
    BaseConfig config;
    config.dir = profileString(path, "BASE", "DIR");
    config.local = profileString(path, "BASE", "LOCAL");
    return config;
}

} // namespace rfd
