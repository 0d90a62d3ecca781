// Reads what an X server shows, for the end-to-end tests: the colours at
// points of a window, or the whole screen as a PNG file.
//
//   x_grab pixels WINDOW X,Y [X,Y ...]   one #rrggbb line per point
//   x_grab png FILE [X,Y,W,H]            the screen, or a part of it
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: x_grab pixels WINDOW X,Y...  |  x_grab png FILE [X,Y,W,H]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (args.size() < 3 || !screen) {
        return usage();
    }
    if (args.at(1) == QLatin1String("png") && args.size() <= 4) {
        QPixmap shot = screen->grabWindow(0);
        if (args.size() == 4) {
            const QStringList r = args.at(3).split(QLatin1Char(','));
            if (r.size() != 4) {
                return usage();
            }
            shot = shot.copy(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
        }
        return shot.save(args.at(2), "PNG") ? 0 : 1;
    }
    if (args.at(1) != QLatin1String("pixels") || args.size() < 4) {
        return usage();
    }
    bool ok = false;
    const WId window = args.at(2).toULongLong(&ok, 0);
    if (!ok) {
        return usage();
    }
    const QImage image = screen->grabWindow(window).toImage();
    if (image.isNull()) {
        std::fputs("x_grab: cannot grab the window\n", stderr);
        return 1;
    }
    for (qsizetype i = 3; i < args.size(); ++i) {
        const QStringList xy = args.at(i).split(QLatin1Char(','));
        bool okX = false;
        bool okY = false;
        const int x = xy.value(0).toInt(&okX);
        const int y = xy.value(1).toInt(&okY);
        if (xy.size() != 2 || !okX || !okY) {
            return usage();
        }
        if (!image.valid(x, y)) {
            std::fprintf(stderr, "x_grab: %d,%d lies outside the window\n", x, y);
            return 1;
        }
        std::printf("%s\n", image.pixelColor(x, y).name().toLatin1().constData());
    }
    return 0;
}
