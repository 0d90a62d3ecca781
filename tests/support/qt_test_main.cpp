// Runs the GoogleTest cases of a test program inside a QApplication, on the
// platform the test set-up chose (offscreen).
#include "widgets/look.h"

#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(ploketa::look::kStyle)));
    return RUN_ALL_TESTS();
}
