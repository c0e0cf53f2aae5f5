#include "Config.h"

#include "platform/Platform.h"

#include <ini.h>

#include <cstdio>

#ifdef _WIN32
#include <string.h>
#define strcasecmp _stricmp
#else
#include <strings.h>
#endif

namespace rfd {

namespace {

struct Reading {
    BaseConfig config;
    bool haveDir = false;
    bool haveLocal = false;
};

// As the Windows profile service does: names match in any case, and the first of repeated keys wins.
int onEntry(void* user, const char* section, const char* name, const char* value)
{
    auto& r = *static_cast<Reading*>(user);
    if (strcasecmp(section, "BASE") != 0)
        return 1;
    if (!r.haveDir && strcasecmp(name, "DIR") == 0) {
        r.config.dir = platform::ansiToUtf8(value);
        r.haveDir = true;
    } else if (!r.haveLocal && strcasecmp(name, "LOCAL") == 0) {
        r.config.local = platform::ansiToUtf8(value);
        r.haveLocal = true;
    }
    return 1;
}

} // namespace

BaseConfig readBaseConfig(const std::string& path)
{
    Reading r;
    if (std::FILE* f = platform::openForReading(path)) {
        // Lines the reader cannot make sense of are skipped, as the profile service skips them.
        ini_parse_file(f, onEntry, &r);
        std::fclose(f);
    }
    return r.config;
}

} // namespace rfd
