// What one repaint of the logic view costs as the record grows: the view
// is filled with output transfers (26 samples each) on a test clock, then
// painted into a picture of the virtual board's view size, live, with the
// same two seconds of traffic in its window whatever the number held: all of
// it drawn (paint), and as the widget paints its frames, keeping what stands
// still (frame). For contrast, prints what copying the whole record once
// would cost.
//
//   paint_bench [REPEATS]    paints per size, 200 by default
#include "link/port_io.h"
#include "scope/samples.h"
#include "scope/ui/tlogic_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace ploketa;

// One output transfer with the waits it keeps, all diodes alternating.
void transfer(PortSpace& space, std::int64_t& clockUs) {
    const auto write = [&](std::uint8_t v, int ms) {
        space.out(0x378, v);
        clockUs += ms * 1000;
    };
    for (int i = 0; i < 8; ++i) {
        if (i % 2 == 0) {
            write(0x02, 3), write(0x06, 10), write(0x02, 10);
        } else {
            write(0x00, 3), write(0x04, 3), write(0x00, 3);
        }
    }
    write(0x01, 100), write(0x00, 20);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 200;
    if (repeats <= 0) {
        std::fputs("usage: paint_bench [REPEATS]\n", stderr);
        return 2;
    }
    std::printf("%10s %14s %16s %14s %18s\n", "held", "paint (us)", "paint p90 (us)", "frame (us)",
                "copy of all (us)");
    for (const std::size_t held :
         {std::size_t{1'000}, std::size_t{8'000}, std::size_t{32'000},
          scope::SampleRecorder::kCapacity, 4 * scope::SampleRecorder::kCapacity}) {
        std::int64_t clockUs = 1'000'000;
        PortSpace space;
        auto recorder = std::make_unique<scope::SampleRecorder>(space, [&] { return clockUs; });
        recorder->setBase(0x378);
        while (recorder->end() < held) {
            transfer(space, clockUs);
        }
        TLogicView view(*recorder);
        view.resize(513, 204);
        QImage image(view.size(), QImage::Format_RGB32);
        {
            QPainter p(&image);
            view.render(p, view.size()); // decodes what is held, once
        }
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer t;
            t.start();
            QPainter p(&image);
            view.render(p, view.size());
            p.end();
            times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
        }
        std::sort(times.begin(), times.end());
        // A frame as the widget paints itself, keeping what stands still.
        std::vector<double> frames;
        view.QWidget::render(&image);
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer t;
            t.start();
            view.QWidget::render(&image);
            frames.push_back(static_cast<double>(t.nsecsElapsed()) / 1e3);
        }
        std::sort(frames.begin(), frames.end());
        QElapsedTimer c;
        c.start();
        const auto all = recorder->copy();
        const double copyUs = static_cast<double>(c.nsecsElapsed()) / 1e3;
        std::printf("%10zu %14.1f %16.1f %14.1f %18.1f\n",
                    static_cast<std::size_t>(recorder->held()), times[times.size() / 2],
                    times[times.size() * 9 / 10], frames[frames.size() / 2], copyUs);
        (void)all;
    }
    return 0;
}
