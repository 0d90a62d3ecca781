// Writes the program's icon as a C++ header of its pixels, so that the
// windows set their icon without an image reader (no PNG decoder, no scan of
// the image plugins) at every start:
//
//   ploketa_icon_pixels IN.png OUT.h
//
// The header defines kProgramIconSide and kProgramIconPixels, the pixels row
// by row as 0xAARRGGBB (QImage::Format_ARGB32).
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ploketa_icon_pixels IN.png OUT.h\n");
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QImage icon = QImage(in).convertToFormat(QImage::Format_ARGB32);
    if (icon.isNull() || icon.width() != icon.height()) {
        std::fprintf(stderr, "ploketa_icon_pixels: %s is not a square picture\n", argv[1]);
        return 1;
    }
    QByteArray text = "// Made from " + QFile::encodeName(QFileInfo(in).fileName()) +
                      " by ploketa_icon_pixels; not to be edited.\n"
                      "#pragma once\n\n#include <cstdint>\n\nnamespace ploketa {\n\n"
                      "inline constexpr int kProgramIconSide = " +
                      QByteArray::number(icon.width()) +
                      ";\ninline constexpr std::uint32_t kProgramIconPixels[] = {";
    for (int y = 0; y < icon.height(); ++y) {
        text += "\n   ";
        const auto* row = reinterpret_cast<const QRgb*>(icon.constScanLine(y));
        for (int x = 0; x < icon.width(); ++x) {
            text += " 0x" + QByteArray::number(row[x], 16).rightJustified(8, '0') + ',';
        }
    }
    text += "\n};\n\n} // namespace ploketa\n";
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() ||
        !out.flush()) {
        std::fprintf(stderr, "ploketa_icon_pixels: cannot write %s: %s\n", argv[2],
                     out.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
