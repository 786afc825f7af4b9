#pragma once
// A work folder for the window benchmarks: mirror files on, the bases given
// configured, and every base's mirror holding a full shop base of 25000
// filled rows.

#include "core/basetable.h"
#include "core/config.h"
#include "core/devicekinds.h"
#include "core/devicelist.h"
#include "core/messages.h"
#include "core/recordline.h"
#include "core/workfolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace kvelto::bench {

class NullSink : public MessageSink {
public:
    MessageAnswer show(const Message &) override { return MessageAnswer::Ok; }
};

inline void fillFull(BaseTable &t)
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

// Bases 1..kinds.size() of the given kinds ("Касса <n>"), base 1 active with
// the range 1..rangeEnd; the last row of every mirror is named `lastName`
// when given.
struct FullBaseFolder {
    explicit FullBaseFolder(const std::vector<int> &kinds, int rangeEnd, const QString &lastName = QString())
    {
        const WorkFolder work(dir.path());
        IniFile ini(work.iniPath());
        cfg::set(ini, cfg::MirrorFiles, true);
        cfg::set(ini, cfg::ActiveBase, 1);
        cfg::set(ini, cfg::RangeEnd, rangeEnd);

        DeviceConfigs devices{};
        for (size_t i = 0; i < kinds.size(); ++i) {
            devices[i] = firstStartDevice();
            devices[i].Kind = kinds[i];
            devices[i].UserString = QStringLiteral("Касса %1").arg(i + 1);
        }
        auto secrets = makeFileSecretStore(work.secretsPath());
        SaveDeviceList(devices, work.deviceListPath(), secrets.get(), nullptr);

        BaseTable full;
        fillFull(full);
        if (!lastName.isEmpty())
            full.row(full.rowCount() - 1).Name = lastName;
        QDir().mkpath(work.baseFolder());
        SaveTableToFile(full, work.mirrorPath(1), nullptr);
        for (int n = 2; n <= MaxBases; ++n)
            QFile::copy(work.mirrorPath(1), work.mirrorPath(n));
    }
    QTemporaryDir dir;
};

// The main of a window benchmark: offscreen unless a platform is named.
inline int runWindowBenchmarks(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kvelto::bench
