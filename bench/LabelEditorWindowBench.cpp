// The label editor on a long sequence, measured through the real window:
// the time from opening until the first frame and the whole strip are on
// screen, the rate at which Right steps show decoded frames, and the memory
// the window holds. Runs on Qt's offscreen platform unless a display is set.
//   label_editor_window_bench [--frames N] [--size WxH] [--steps N] [--keep DIR]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "features/SampleDatabase.h"
#include "labels/LabelDocument.h"
#include "ui/LabelEditorWnd.h"

namespace {

// Resident size now, from /proc/self/status (kB).
long ResidentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::atol(line.c_str() + prefix.size());
        }
    }
    return -1;
}

// Processes events until `done` or `ms` have passed; false on timeout.
template <typename Done>
bool Pump(Done done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    int frames = 2000;
    int width = 640;
    int height = 480;
    int steps = 600;
    std::string keep;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--frames") {
            frames = args[i + 1].toInt();
        } else if (args[i] == "--size") {
            const QStringList parts = args[i + 1].split('x');
            width = parts.value(0).toInt();
            height = parts.value(1).toInt();
        } else if (args[i] == "--steps") {
            steps = args[i + 1].toInt();
        } else if (args[i] == "--keep") {
            keep = args[i + 1].toStdString();
        }
    }

    namespace fs = std::filesystem;
    const fs::path root = keep.empty() ? fs::temp_directory_path() /
                                             ("vantrel-editor-bench-" + std::to_string(getpid()))
                                       : fs::path(keep);
    const fs::path sequence = root / "sign01";
    if (!fs::exists(sequence)) {
        CSampleDatabaseOptions options;
        options.signs = 1;
        options.framesPerSign = frames;
        options.width = width;
        options.height = height;
        std::string error;
        std::printf("Writing %d frames of %dx%d to %s ...\n", frames, width, height, root.c_str());
        if (!WriteSampleDatabase(root.string(), options, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // A label line per frame, in runs of some thirty frames.
        std::ofstream labels(sequence / "label.txt");
        for (int i = 0; i < frames; ++i) {
            labels << ((i / 30) % 2 == 0 ? std::string("coar") : "SIGN" + std::to_string(i / 60))
                   << '\n';
        }
    }
    // Frames just written sit in the page cache; a first read after a reboot
    // would be slower.
    const long baseKb = ResidentKb("VmRSS");

    // --- Open -----------------------------------------------------------------------
    QElapsedTimer timer;
    timer.start();
    CLabelEditorWnd editor;
    QString error;
    if (!editor.Open(QString::fromStdString(sequence.string()), error)) {
        std::fprintf(stderr, "%s\n", error.toStdString().c_str());
        return 1;
    }
    editor.resize(1200, 800);
    editor.show();
    if (!Pump([&] { return editor.FrameShown(0); })) {
        std::fprintf(stderr, "the first frame never came\n");
        return 1;
    }
    // Painted now, not at the next event loop turn.
    editor.canvas->repaint();
    editor.strip->repaint();
    const double openMs = timer.nsecsElapsed() / 1e6;
    const std::size_t frameCount = editor.Document().FrameCount();
    std::printf("frames: %zu at %dx%d\n", frameCount, width, height);
    std::printf(
        "open until the first frame and the whole strip are painted: %.1f ms "
        "(target < 300 ms: %s)\n",
        openMs, openMs < 300 ? "met" : "NOT met");

    // --- Right as fast as the window takes it -----------------------------------------
    steps = std::min<int>(steps, static_cast<int>(frameCount) - 1);
    int waited = 0;
    timer.restart();
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(editor.strip, Qt::Key_Right);
        const std::size_t want = editor.CurrentFrame();
        if (!editor.FrameShown(want)) {
            ++waited;
            if (!Pump([&] { return editor.FrameShown(want); })) {
                std::fprintf(stderr, "frame %zu never came\n", want);
                return 1;
            }
        }
        editor.canvas->repaint();
        editor.strip->repaint();
    }
    const double stepSeconds = timer.nsecsElapsed() / 1e9;
    const double rate = steps / stepSeconds;
    std::printf(
        "Right steps, each shown decoded and painted: %d in %.2f s = %.0f frames/s "
        "(target >= 60: %s); %d steps waited for their frame\n",
        steps, stepSeconds, rate, rate >= 60 ? "met" : "NOT met", waited);

    // --- Right held down: key repeat at 60 per second ----------------------------------
    editor.MoveTo(0, false);
    Pump([&] { return editor.FrameShown(0); });
    int late = 0;
    const int held = std::min<int>(300, static_cast<int>(frameCount) - 1);
    const auto period = std::chrono::microseconds(16667);
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < held; ++i) {
        due += period;
        QTest::keyClick(editor.strip, Qt::Key_Right);
        const std::size_t want = editor.CurrentFrame();
        Pump([&] { return editor.FrameShown(want) || std::chrono::steady_clock::now() >= due; },
             1000);
        if (!editor.FrameShown(want)) {
            ++late;
        }
        editor.canvas->repaint();
        while (std::chrono::steady_clock::now() < due) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    std::printf("Right held at 60 repeats/s: %d of %d frames not shown before the next repeat\n",
                late, held);

    // --- Memory: every frame visited, back and forth ----------------------------------
    for (std::size_t i = 0; i < frameCount; i += 1) {
        editor.MoveTo(i, false);
        Pump([&] { return editor.FrameShown(i); });
    }
    editor.MoveTo(0, false);
    Pump([&] { return editor.FrameShown(0); });
    const long peakKb = ResidentKb("VmHWM");
    const long nowKb = ResidentKb("VmRSS");
    std::printf(
        "memory: cache %.1f MB; resident %.1f MB now, peak %.1f MB, of which %.1f MB "
        "before the window opened (target < 150 MB: %s)\n",
        editor.CachedBytes() / 1048576.0, nowKb / 1024.0, peakKb / 1024.0, baseKb / 1024.0,
        peakKb / 1024.0 < 150 ? "met" : "NOT met");

    editor.close();
    if (keep.empty()) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    return 0;
}
