// Runs the literal per-record merge on one database, for timing against the product; prints
// the list as the command line does, one entry per line.
#include "support/ReferenceMerge.h"

#include "db/Database.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "Uso: rfd_bench_reference BANCO\n";
        return 2;
    }
    try {
        rfd::AttachOptions options;
        options.name = argv[1];
        if (const char* password = std::getenv("ISC_PASSWORD"))
            options.password = password;
        rfd::Attachment att = rfd::Attachment::open(options);
        const auto list = rfd::test::referenceMerge(att);
        att.detach();
        for (const std::string& entry : list)
            std::cout << entry << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
