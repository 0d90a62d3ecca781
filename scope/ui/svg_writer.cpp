// The writer of SVG pictures, the one user of Qt's SVG library: built as
// libploketa-svg.so, which the windows load at their first SVG picture
// (scope/ui/svg_picture.h).
#include "scope/ui/svg_picture.h"

#include <QIODevice>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSvgGenerator>

#include <type_traits>

extern "C" __attribute__((visibility("default"))) bool
ploketa_write_svg(QIODevice& file, const QSize& size, const QString& title,
                  const QString& description, const std::function<void(QPainter&)>& paint) {
    static_assert(std::is_same_v<decltype(&ploketa_write_svg), ploketa::scope::SvgWriter>);
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    svg.setDescription(description);
    QPainter p;
    if (!p.begin(&svg)) {
        return false;
    }
    paint(p);
    return p.end();
}
