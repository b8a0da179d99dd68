// Starting the built application as a user does: ten launches, each with a fresh HOME and XDG
// folders, timed from exec to the first viewable window of its class (watched over X on a
// connection of our own), then its resident memory and its backend's after 3 s idle, summed: the
// application is both processes. Goals: the first window within 300 ms, both processes together
// within 80 MB. Run under xvfb-run (a display is needed), or through scripts/bench.sh.
#include "BenchmarkMain.h"
#include "platform/x11/X11Display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int launches = 10;
constexpr double startGoalMs = 300;
constexpr double memoryGoalMB = 80;

std::vector<double> startTimes;
std::vector<double> appMemory;
std::vector<double> backendMemory;
std::vector<double> totalMemory;  // per launch, the application and its backend

QString executable() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/zumvel");
}

std::optional<double> residentMB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return std::nullopt;
}

std::optional<qint64> backendChild(qint64 parent) {
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = file.readAll();
        const int close = stat.lastIndexOf(')');
        if (close < 0 || !stat.left(close).contains("(zumvel-backend"))
            continue;
        if (stat.mid(close + 2).split(' ').value(1).toLongLong() == parent)
            return pid;
    }
    return std::nullopt;
}

void BM_AppStart(benchmark::State& state) {
    // The application's own connection type: an X error on it (a window of another client gone
    // between the listing and the look at it) is recorded, never the end of the run.
    X11Display display;
    if (!display.isOpen()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("run")));
        QFile::setPermissions(home.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());

        QElapsedTimer clock;
        clock.start();
        app.start(executable(), {});
        bool shown = false;
        while (clock.elapsed() < 20000 && app.state() != QProcess::NotRunning) {
            if (display.hasViewableWindowOfClass("quorvi")) {
                shown = true;
                break;
            }
            QThread::usleep(500);
        }
        const double startMs = double(clock.nsecsElapsed()) / 1e6;
        if (!shown) {
            app.kill();
            app.waitForFinished();
            state.SkipWithError("no window appeared");
            break;
        }
        state.SetIterationTime(startMs / 1000.0);
        startTimes.push_back(startMs);

        QThread::msleep(3000);
        appMemory.push_back(residentMB(app.processId()).value_or(0));
        double total = appMemory.back();
        if (const auto child = backendChild(app.processId())) {
            backendMemory.push_back(residentMB(*child).value_or(0));
            total += backendMemory.back();
        }
        totalMemory.push_back(total);
        app.terminate();
        app.waitForFinished(15000);
    }
}
BENCHMARK(BM_AppStart)->Iterations(launches)->UseManualTime()->Unit(benchmark::kMillisecond);

// The median and range; against the goal when there is one (0: none).
void printFigure(const char* name, std::vector<double> values, double goal, const char* unit) {
    if (values.empty()) {
        std::printf("%s: no figures\n", name);
        return;
    }
    std::sort(values.begin(), values.end());
    const double median =
        values.size() % 2 ? values[values.size() / 2] : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%s: median %.1f %s (range %.1f to %.1f)", name, median, unit, values.front(), values.back());
    if (goal > 0)
        std::printf(" against %.0f %s: %.2f of the goal, %s", goal, unit, median / goal, median <= goal ? "met" : "NOT met");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    return BenchmarkMain::run(argc, argv, [](const BenchmarkMain::Runs&) {
        printFigure("exec to first window", startTimes, startGoalMs, "ms");
        printFigure("resident memory after 3 s, zumvel and zumvel-backend together", totalMemory, memoryGoalMB, "MB");
        printFigure("  of which zumvel", appMemory, 0, "MB");
        printFigure("  of which zumvel-backend", backendMemory, 0, "MB");
    });
}
