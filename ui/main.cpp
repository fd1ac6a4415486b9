#include "AppController.h"
#include "ResourcePath.h"
#include "windows/login.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>

#include <iostream>

int main(int argc, char *argv[]) {
    auto *app = new QApplication(argc, argv);
    auto *pixmap = new QPixmap(resourcePath("Resources/quorconf.png"));
    auto *splash = new QSplashScreen(*pixmap);
    splash->show();
    app->processEvents();

    AppController *controller = nullptr;
    try {
        controller = new AppController();
    } catch (const SipStartError &e) {
        std::cerr << "Cannot start the SIP side: " << e.what() << std::endl;
        delete splash;
        delete pixmap;
        delete app;
        return 2;
    }

    auto *loginWindow = new login(controller);
    loginWindow->showActive();
    splash->finish(loginWindow);
    // When the event loop first runs, the login window being up (finish
    // waited for it): loading the media earlier competes with building and
    // showing the window.
    QTimer::singleShot(0, app, [controller] { controller->prepareCalls(); });

    QObject::connect(app, &QApplication::lastWindowClosed, app, &QApplication::quit);
    int result = app->exec();

    controller->shutdown();
    delete loginWindow;
    delete splash;
    delete pixmap;
    delete app;
    return result;
}
