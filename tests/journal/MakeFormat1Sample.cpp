#include "Format1Sample.h"

#include <cstdio>
#include <exception>
#include <filesystem>

// Writes the sample of Format1Sample.h to a database file of its own, for make-format1-fixture.sh.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s BANCO.fdb\n", argv[0]);
        return 2;
    }
    try {
        rfd::test::TestDatabase db(rfd::test::Access::Embedded);
        rfd::test::fillFormat1Sample(db);
        // Every attachment is closed: the file is whole, and the guard drops the original.
        std::filesystem::copy_file(db.file(), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
