// The main window's click-to-report time: Scan pressed for the range 127.0.0.1-254 until
// ping.htm has been written. Every loopback address answers within a millisecond, so the
// time is the start loop of 254 workers plus the wait for the poll's first look after it.
//
// It clicks a real window and probes, so it runs inside the test network, on a display:
//   ../shared/netlab -- xvfb-run -a build/bench/bench_window
//
// Target: median at most 350 ms (the poll looks every 300 ms; its period counts from the
// moment the poll was switched on, before the start loop).

#include "probe/pingthread.h"
#include "shell/mainwindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kPatienceMs = 30000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_WindowClickToReport(benchmark::State& state)
{
    const char* lab = std::getenv("NETLAB");
    if (!lab || std::strcmp(lab, "1") != 0) {
        state.SkipWithError("run inside the test network: ../shared/netlab -- xvfb-run -a "
                            "bench_window");
        return;
    }
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        state.SkipWithError("no working folder");
        return;
    }
    {
        // The window takes its working folder, where it writes ping.htm, from the current one.
        const std::unique_ptr<QMainWindow> window = makeMainWindow();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), kPatienceMs)) {
            state.SkipWithError("the window was not shown");
            QDir::setCurrent(previous);
            return;
        }
        const auto octet = [&](const char* name, int value) {
            window->findChild<QSpinBox*>(QLatin1String(name))->setValue(value);
        };
        window->findChild<QCheckBox*>(QStringLiteral("cbIP1range"))->setChecked(true);
        octet("IP1_1", 127);
        octet("IP1_2", 0);
        octet("IP1_3", 0);
        octet("IP1_4", 1);
        octet("IP2_4", 254);
        auto* const scan = window->findChild<QToolButton*>(QStringLiteral("SpeedButton6"));
        auto* const browser = window->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
        const QString report = QDir(folder.path()).filePath(QStringLiteral("ping.htm"));

        std::vector<double> times;
        for (auto _ : state) {
            // Each click starts from rest: no worker left, the last page shown.
            QFile::remove(report);
            if (!QTest::qWaitFor([] { return tessaly::runningWorkers() == 0; }, kPatienceMs)) {
                state.SkipWithError("workers of the last scan did not end");
                break;
            }
            QSignalSpy loads(browser, &QWebEngineView::loadFinished);

            QElapsedTimer clock;
            clock.start();
            QTest::mouseClick(scan, Qt::LeftButton);
            // The report is written in a tick of the poll; nothing else writes it.
            while (!QFile::exists(report) && clock.elapsed() < kPatienceMs)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms = clock.nsecsElapsed() / 1e6;
            state.SetIterationTime(ms / 1000);
            times.push_back(ms);

            if (!QFile::exists(report) ||
                !QTest::qWaitFor([&] { return loads.count() > 0; }, kPatienceMs)) {
                state.SkipWithError("no report was shown");
                break;
            }
        }
        if (!times.empty()) {
            state.counters["median_ms"] = median(times);
            state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
            state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
        }
    }
    QDir::setCurrent(previous);
}

BENCHMARK(BM_WindowClickToReport)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("bench_window: no display; run it under xvfb-run -a\n", stderr);
        return 1;
    }
    // Qt WebEngine refuses to start as root with its sandbox on; the lab runs as root.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
