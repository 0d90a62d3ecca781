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

QPalette standalone(const QPalette& palette) {
    QPalette own = palette;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = static_cast<QPalette::ColorRole>(role);
            if (r != QPalette::NoRole) {
                own.setBrush(group, r, palette.brush(group, r));
            }
        }
    }
    return own;
}

} // namespace ploketa::look
