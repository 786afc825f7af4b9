#include "cli/cli.h"

#include <QCoreApplication>
#include <csignal>
#include <unistd.h>

namespace {
std::atomic_bool g_stop{false};
extern "C" void onInterrupt(int) { g_stop = true; }
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kvelto"));
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return kvelto::cli::run(args, g_stop, stdout, stderr, ::isatty(STDERR_FILENO));
}
