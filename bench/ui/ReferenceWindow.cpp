// The reference for the window benchmarks: a Qt program that only shows
// the login picture in a window of the same kind, with no SIP side and no
// controller. Its start time, memory and idle CPU are the floor the phone
// is compared against.
#include "ResourcePath.h"

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QSplashScreen>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QSplashScreen window(QPixmap(resourcePath("Resources/quorconf.png")), Qt::WindowFlags(0x412));
    QLineEdit user(&window);
    user.setGeometry(400, 50, 100, 20);
    window.setAttribute(Qt::WA_QuitOnClose, true);
    window.show();
    window.activateWindow();
    return app.exec();
}
