#include "cli/cli.h"

#include <QGuiApplication>
#include <cstring>
#include <memory>
#include <csignal>
#include <unistd.h>

namespace {
std::atomic_bool g_stop{false};
extern "C" void onInterrupt(int) { g_stop = true; }
} // namespace

int main(int argc, char **argv)
{
    // Reports lay out text and draw barcodes: they need fonts, so a GUI
    // application, on the display-less platform unless one is chosen.
    bool report = false;
    for (int i = 1; i < argc; ++i)
        report = report || std::strcmp(argv[i], "report") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (report) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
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
