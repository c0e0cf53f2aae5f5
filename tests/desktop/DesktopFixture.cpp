// The databases the desktop tests hand to the real program, through the local engine:
//   desktop_fixture create FILE [IDENTITIES]  the supplier tables with the sample data, left in place
//   desktop_fixture dump FILE                 every row of every table, byte for byte, on stdout
//   desktop_fixture query FILE SQL           the rows of a query, one a line, columns by tabs
//   desktop_fixture exec FILE SQL            a statement, committed
#include "support/NativeDump.h"
#include "support/SampleData.h"
#include "support/TestDatabase.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

using rfd::test::Access;
using rfd::test::TestDatabase;

namespace {

int usage()
{
    std::fprintf(stderr, "uso: desktop_fixture create ARQUIVO [IDENTIDADES] | dump ARQUIVO | query ARQUIVO SQL"
                         " | exec ARQUIVO SQL\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const std::string file = argv[2];
    try {
        if (command == "create" && argc <= 4) {
            TestDatabase db(Access::Embedded, file);
            rfd::test::fillSampleData(db, 7, argc == 4 ? std::stoi(argv[3]) : 12);
            db.keep();
        } else if (command == "dump" && argc == 3) {
            std::cout << rfd::test::nativeDump(TestDatabase(Access::Embedded, file, TestDatabase::Existing{}));
        } else if (command == "query" && argc == 4) {
            const TestDatabase db(Access::Embedded, file, TestDatabase::Existing{});
            for (const auto& row : db.rows(argv[3])) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    std::cout << (i ? "\t" : "") << row[i];
                std::cout << '\n';
            }
        } else if (command == "exec" && argc == 4) {
            TestDatabase(Access::Embedded, file, TestDatabase::Existing{}).exec(argv[3]);
        } else {
            return usage();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "desktop_fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
