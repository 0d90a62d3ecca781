#include "widgets/look.h"

namespace ploketa::look {

namespace {
QFont font(const QStringList& families, int pixelHeight, QFont::Weight weight) {
    QFont f;
    f.setFamilies(families);
    f.setPixelSize(pixelHeight);
    f.setWeight(weight);
    f.setStyleHint(QFont::SansSerif);
    return f;
}
} // namespace

QFont msSansSerif(int pixelHeight, bool bold) {
    return font({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")}, pixelHeight,
                bold ? QFont::Bold : QFont::Normal);
}

QFont arialBlack(int pixelHeight) {
    return font({QStringLiteral("Arial Black"), QStringLiteral("DejaVu Sans")}, pixelHeight,
                QFont::Black);
}

} // namespace ploketa::look
