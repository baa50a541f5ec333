// The memory the window keeps over many cycles of what an operator does:
// the module's adapter pulled during a run and plugged in again (the real
// port on pseudo-terminals), and Setup, Read, Stop, Save, Load and Print
// (scripted dialogs or the real ones, a PDF printer). Each benchmark runs
// its cycles a few times to warm up (first-use allocations: fonts, the
// printer, the dialogs' caches), reports what that took, then how much the
// resident set grew per further cycle.
// A window that keeps something per cycle grows without end; one that does
// not stays within the allocator's page-level noise.

#include "BenchForm.h"
#include "MemoryProbe.h"
#include "PtyPair.h"
#include "QtComPort.h"
#include "QtDialogs.h"
#include "StatusBar.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using testsupport::RssKb;

bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QByteArray Packets3(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += QByteArray("\xF8\x00", 2) + char(i % 200) + char(0x20) + char(0x30);
    return out;
}

// Runs `cycle` warm-up times, then `measured` times, and reports the growth
// of the resident set per measured cycle.
template <typename Cycle>
void MeasureCycles(benchmark::State& state, int warmUp, int measured, Cycle&& cycle)
{
    double perCycle = 0;
    long total = 0, warm = 0;
    for (auto _ : state) {
        const long start = RssKb();
        for (int i = 0; i < warmUp; ++i)
            if (!cycle())
                return state.SkipWithError("a warm-up cycle failed");
        const long before = RssKb();
        warm = before - start;
        for (int i = 0; i < measured; ++i)
            if (!cycle())
                return state.SkipWithError("a cycle failed");
        total = RssKb() - before;
        perCycle = double(total) / measured;
    }
    state.counters["rss_warm_up_kib"] = double(warm);
    state.counters["rss_growth_kib"] = double(total);
    state.counters["rss_growth_kib_per_cycle"] = perCycle;
}

// Pulled during a run and plugged in again under the same name: the loss
// said, the save question answered No, Setup/OK on the new device, a run.
void BM_UnplugReplug(benchmark::State& state)
{
    ScriptedDialogs dialogs;
    SystemClock clock;
    QtComPort port;
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
    std::unique_ptr<PtyPair> pty;
    TFormPlatform p;
    p.dialogs = &dialogs;
    p.clock = &clock;
    p.port = &port;
    p.listPorts = [&] { return QStringList{link}; };
    p.locale = QLocale::c();
    auto form = std::make_unique<TForm1>(p);
    form->show();
    TForm1& f = *form;

    const auto cycle = [&]() -> bool {
        pty = std::make_unique<PtyPair>();
        QFile::remove(link);
        if (!pty->IsValid() || !QFile::link(pty->SlavePath(), link))
            return false;
        f.SetupButtonClick();
        f.ComSetupBox->setEditText(link);
        f.SetupOKButtonClick();
        if (!port.Connected())
            return false;
        f.ReadButtonClick();
        if (!pty->Send(Packets3(300)) || !WaitFor([&] { return f.PacketCount() == 300; }))
            return false;
        const int asked = dialogs.Count(QStringLiteral("confirm"));
        pty->CloseMaster();
        if (!WaitFor([&] { return dialogs.Count(QStringLiteral("confirm")) == asked + 1; }))
            return false;
        dialogs.shown.clear();
        return f.ReadState == 0;
    };
    MeasureCycles(state, 5, int(state.range(0)), cycle);
}
BENCHMARK(BM_UnplugReplug)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// Setup/OK, Read, a second of packets, Stop and save, Load the file, Print
// it to a PDF file.
void BM_OperatorCycle(benchmark::State& state)
{
    BenchForm b;
    TForm1& f = *b.form;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("print.pdf"));
    b.dialogs.inPrintDialog = [&](QPrinter& printer) { printer.setOutputFileName(pdf); };
    const QByteArray packets = [] {
        QByteArray out;
        for (int i = 0; i < 300; ++i)
            out += DataPacket8(i);
        return out;
    }();
    int n = 0;
    const auto cycle = [&]() -> bool {
        const QString log = dir.filePath(QStringLiteral("run%1.log").arg(n));
        const QString dat = dir.filePath(QStringLiteral("run%1.dat").arg(n));
        ++n;
        f.SetupButtonClick();
        f.SetupOKButtonClick();
        f.ReadButtonClick();
        b.port.Receive(packets);
        b.dialogs.confirmAnswers.enqueue(true);
        b.dialogs.fileAnswers.enqueue(log);
        f.ReadButtonClick();  // Stop, save
        if (!QFile::exists(dat))
            return false;
        b.dialogs.fileAnswers.enqueue(dat);
        f.LoadButtonClick();
        b.dialogs.printAnswers.enqueue(true);
        f.PrintButtonClick();
        QCoreApplication::processEvents();
        b.dialogs.shown.clear();
        QFile::remove(log);
        QFile::remove(dat);
        return QFile::exists(pdf);
    };
    MeasureCycles(state, 5, int(state.range(0)), cycle);
}
BENCHMARK(BM_OperatorCycle)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same cycle through the real dialogs: the save question, the save and
// open dialogs and the print dialog, each answered as soon as it shows.
void BM_OperatorCycleRealDialogs(benchmark::State& state)
{
    QtDialogs dialogs;
    SystemClock clock;
    ScriptedComPort port;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("print.pdf"));
    TFormPlatform p;
    p.dialogs = &dialogs;
    p.clock = &clock;
    p.port = &port;
    p.listPorts = [] { return QStringList{QStringLiteral("ttyBENCH0")}; };
    p.makePrinter = [&] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFileName(pdf);
        return printer;
    };
    p.locale = QLocale::c();
    auto form = std::make_unique<TForm1>(p);
    dialogs.SetParent(form.get());
    form->show();
    TForm1& f = *form;
    for (int k = 1; k <= 8; ++k)
        f.ChannelCheckBox(k)->setChecked(true);

    QString fileAnswer;
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        } else if (auto* fd = qobject_cast<QFileDialog*>(w)) {
            fd->selectFile(fileAnswer);
            QMetaObject::invokeMethod(fd, "accept");
        } else if (auto* dlg = qobject_cast<QDialog*>(w)) {
            dlg->accept();  // the print dialog
        }
    });
    answerer.start();

    const QByteArray packets = [] {
        QByteArray out;
        for (int i = 0; i < 300; ++i)
            out += DataPacket8(i);
        return out;
    }();
    int n = 0;
    const auto cycle = [&]() -> bool {
        const QString log = dir.filePath(QStringLiteral("run%1.log").arg(n));
        const QString dat = dir.filePath(QStringLiteral("run%1.dat").arg(n));
        ++n;
        f.SetupButtonClick();
        f.ComSetupBox->setEditText(QStringLiteral("ttyBENCH0"));
        f.SetupOKButtonClick();
        f.ReadButtonClick();
        port.Receive(packets);
        fileAnswer = log;
        f.ReadButtonClick();  // Stop, the question, the save dialog
        if (!QFile::exists(dat))
            return false;
        fileAnswer = dat;
        f.LoadButtonClick();
        QFile::remove(pdf);
        f.PrintButtonClick();
        QCoreApplication::processEvents();
        QFile::remove(log);
        QFile::remove(dat);
        return QFile::exists(pdf);
    };
    MeasureCycles(state, 5, int(state.range(0)), cycle);
}
BENCHMARK(BM_OperatorCycleRealDialogs)->Arg(20)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
