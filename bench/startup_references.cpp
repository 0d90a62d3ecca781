// The references of the start-up benchmark, built with the program's flags
// from this one file:
//
//   startup_reference_window   a bare QWidget of the panel's size, shown; it
//                              runs until it is told to end (SIGTERM), as the
//                              panel does
//   startup_reference_core     a bare QCoreApplication that starts and exits,
//                              linked to Qt Core alone
#ifdef STARTUP_REFERENCE_WINDOW
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(620, 422);
    window.show();
    return QApplication::exec();
}
#else
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}
#endif
