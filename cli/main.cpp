#include "CommandLine.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // arguments in Unicode on every platform
    std::signal(SIGINT, [](int) { rfd::cli::requestCancel(); });
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments())
        args.push_back(a.toStdString());
    return rfd::cli::run(args, stdout, stderr);
}
