// Tries once to take the lock on the file its argument names: exit 0 when it got it, 3 when
// someone holds it, 2 when the file could not be opened or locked. The lock tests run it as
// another program.
#include "platform/FileLock.h"
#include "platform/Platform.h"
#include "platform/WindowsApi.h"

#include <cstdio>
#include <exception>
#include <string>

#ifdef _WIN32
#include <shellapi.h>
#endif

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
#ifdef _WIN32
    // argv is in the ANSI code page; the name is taken as Windows gave it.
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    const std::string path = rfd::platform::wideToUtf8(wide[1]);
    LocalFree(wide);
#else
    const std::string path = argv[1];
#endif
    try {
        rfd::platform::FileLock lock;
        return lock.lock(path) ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
