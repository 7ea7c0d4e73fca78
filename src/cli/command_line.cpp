#include "cli/command_line.h"

#include "cli/listen_command.h"
#include "cli/send_command.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <cstring>

namespace {

// A command: its arguments after its name, standard input, output and error; gives the exit
// status.
using Command = int (*)(const QStringList &arguments, QIODevice &in, QIODevice &out,
                        QIODevice &err);

struct Entry
{
    const char *name;
    Command run;
};

constexpr Entry commands[] = {
        {"send", &SendCommand::run},
        {"listen", &ListenCommand::run},
};

} // namespace

std::optional<int> runCommandLine(int argc, char *argv[])
{
    if (argc < 2)
        return std::nullopt;
    for (const Entry &command : commands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillon"));
        QFile in;
        QFile out;
        QFile err;
        in.open(stdin, QIODevice::ReadOnly);
        // Unbuffered: each line is out as soon as it is written, also into a pipe.
        out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
        err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
        return command.run(QCoreApplication::arguments().mid(2), in, out, err);
    }
    return std::nullopt;
}
