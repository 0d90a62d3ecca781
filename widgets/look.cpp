#include "widgets/look.h"

#include <QFontDatabase>
#include <QStringList>

namespace ploketa::look {

namespace {

// `wanted` and its stand-in, or the stand-in alone where `wanted` is not
// installed: Qt would otherwise look for a font like the missing one (a
// sort of every installed font) before trying the stand-in, at the first
// use of each size and weight.
QStringList familiesFor(const QString& wanted, const QString& standIn) {
    if (QFontDatabase::hasFamily(wanted)) {
        return {wanted, standIn};
    }
    return {standIn};
}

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
    static const QStringList families =
        familiesFor(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    return font(families, pixelHeight, bold ? QFont::Bold : QFont::Normal);
}

QFont arialBlack(int pixelHeight) {
    static const QStringList families =
        familiesFor(QStringLiteral("Arial Black"), QStringLiteral("DejaVu Sans"));
    return font(families, pixelHeight, QFont::Black);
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
