// Developer tool: every web service of a run on one loopback port, answered from a fixture folder
// (layout in tests/support/servicestandin.h). Prints its base address on the first line of standard
// output, then serves until it is terminated (SIGTERM, SIGINT).

#include "servicestandin.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

const char kUsage[] = "Usage: corvalen-standin FIXTURE_DIR [PORT]\n";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3 || args.at(1).startsWith(QLatin1String("--"))) {
        std::fputs(kUsage, args.value(1) == QLatin1String("--help") ? stdout : stderr);
        return args.value(1) == QLatin1String("--help") ? 0 : 2;
    }
    if (!QDir(args.at(1)).exists()) {
        std::fprintf(stderr, "corvalen-standin: no fixture folder %s\n", qPrintable(args.at(1)));
        return 1;
    }
    bool ok = true;
    const uint port = args.size() == 3 ? args.at(2).toUInt(&ok) : 0;
    if (!ok || port > 65535) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ServiceStandIn standIn(args.at(1), quint16(port));
    if (!standIn.isListening()) {
        std::fprintf(stderr, "corvalen-standin: cannot listen on port %u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(standIn.baseUrl()));
    std::fflush(stdout);

    return app.exec();
}
