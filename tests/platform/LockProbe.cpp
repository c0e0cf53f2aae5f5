// Tries once to take the lock on the file its argument names: exit 0 when it got it, 3 when
// someone holds it, 2 when the file could not be opened or locked. The lock tests run it as
// another program.
#include "platform/FileLock.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    try {
        rfd::platform::FileLock lock;
        return lock.lock(argv[1]) ? 0 : 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
