#include "app/program_icon.h"

#include "program_icon_pixels.h"

#include <QImage>
#include <QPixmap>

namespace ploketa {

QIcon programIcon() {
    // The pixels as they are: no image reader, so no PNG decoder and no scan
    // of Qt's image plugins.
    const QImage image(reinterpret_cast<const uchar*>(kProgramIconPixels), kProgramIconSide,
                       kProgramIconSide, QImage::Format_ARGB32);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace ploketa
