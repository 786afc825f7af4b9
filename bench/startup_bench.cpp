// Start-up of the main window, offscreen: from constructing the window to
// the idle window after its first activation and the start timer, in a work
// folder with mirror files on, all 16 mirrors present and the active base's
// mirror holding a full shop base of 25000 filled rows.

#include "app/mainwindow.h"
#include "core/config.h"
#include "core/devicelist.h"
#include "core/messages.h"
#include "core/recordline.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kvelto;

namespace {

class NullSink : public MessageSink {
public:
    MessageAnswer show(const Message &) override { return MessageAnswer::Ok; }
};

void fillFull(BaseTable &t)
{
    for (int i = 0; i < t.rowCount(); ++i) {
        ProductRow &r = t.row(i);
        r.Name = QStringLiteral("Товар %1 \"Домашний\" 450г").arg(i + 1);
        r.Code = QStringLiteral("46%1").arg(1000000000 + i * 7, 11, 10, QLatin1Char('0'));
        r.setText(BaseField::Price, QStringLiteral("%1,%2").arg(1 + i % 5000).arg(i % 100));
        r.Section = int16_t(1 + i % 8);
        r.TG = int16_t(i % 101);
        r.Vesi = i % 5 == 0;
        r.TovarType = r.Vesi ? kWeighed : kPiece;
        r.GroupCode = i % 100;
        r.WorkingLife = QString::number(i % 365);
        r.Name2 = QStringLiteral("пастер. 0,5л");
        r.setText(BaseField::Volume, QStringLiteral("0,5"));
        r.setText(BaseField::AlcVolume, QStringLiteral("0"));
    }
}

struct WorkFolderFixture {
    WorkFolderFixture()
    {
        const WorkFolder work(dir.path());
        IniFile ini(work.iniPath());
        cfg::set(ini, cfg::MirrorFiles, true);
        cfg::set(ini, cfg::ActiveBase, 1);
        cfg::set(ini, cfg::RangeEnd, 10000);

        DeviceConfigs devices{};
        devices[0] = firstStartDevice();
        devices[0].UserString = QStringLiteral("Касса 1");
        auto secrets = makeFileSecretStore(work.secretsPath());
        SaveDeviceList(devices, work.deviceListPath(), secrets.get(), nullptr);

        BaseTable full;
        fillFull(full);
        QDir().mkpath(work.baseFolder());
        SaveTableToFile(full, work.mirrorPath(1), nullptr);
        for (int n = 2; n <= MaxBases; ++n)
            QFile::copy(work.mirrorPath(1), work.mirrorPath(n));
    }
    QTemporaryDir dir;
};

void BM_StartupToIdle(benchmark::State &state)
{
    static WorkFolderFixture fixture;
    NullSink sink;
    for (auto _ : state) {
        auto window = std::make_unique<TMainForm>(fixture.dir.path(), &sink);
        window->show();
        QApplication::processEvents(); // the start timer
        if (window->table().row(24999).Name.isEmpty()) {
            state.SkipWithError("the mirror was not loaded");
            break;
        }

        state.PauseTiming();
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToIdle)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
