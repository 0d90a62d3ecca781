// Shapes on a screen scaled by 1.25 (the test runs with QT_SCALE_FACTOR set):
// where a shape's place falls between device pixels, its look is not copied
// to the nearest pixel but drawn in its place, as at any other place.
#include "widgets/tshape.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

TEST(ShapeAtAFractionalScale, IsDrawnInItsPlaceWhereverItStands) {
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 1.25) << "run with QT_SCALE_FACTOR=1.25";
    // At 1.25, 64 and 8 are whole device pixels, 3, 5 and 6 are not.
    const QPoint places[] = {{3, 3}, {64, 8}, {5, 64}, {128, 6}};
    QWidget parent;
    parent.resize(200, 120);
    parent.setStyleSheet(QStringLiteral("background: #ffff00"));
    QPicture straight;
    for (const QPoint& at : places) {
        auto* shape = new TShape(TShape::Kind::Circle, &parent);
        shape->setGeometry(QRect(at, QSize(49, 49)));
        shape->setPenWidth(2);
        shape->setBrushColor(Qt::red);
        if (straight.isNull()) {
            QPainter p(&straight);
            shape->render(&p, QPoint(), QRegion(), QWidget::RenderFlags());
        }
    }
    (void)parent.grab(); // the look is in the cache from here on
    const QImage onScreen = parent.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage expected(onScreen.size(), QImage::Format_RGB32);
    expected.setDevicePixelRatio(onScreen.devicePixelRatio());
    expected.fill(QColor(0xff, 0xff, 0x00));
    {
        QPainter p(&expected);
        for (const QPoint& at : places) {
            p.save();
            p.translate(at);
            straight.play(&p);
            p.restore();
        }
    }
    for (const QPoint& at : places) {
        const QRect box(at * 1.25, QSize(49, 49) * 1.25);
        int worst = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor a(onScreen.pixel(x, y));
                const QColor b(expected.pixel(x, y));
                worst = std::max({worst, std::abs(a.red() - b.red()),
                                  std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            }
        }
        EXPECT_LE(worst, 1) << "shape at " << at.x() << "," << at.y();
    }
}
