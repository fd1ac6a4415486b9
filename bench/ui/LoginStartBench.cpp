// Process start to login window on screen, measured inside the process:
// the start-up of the programs' main (application, splash, controller,
// login window, splash finished on it) up to the login window's first
// expose. With "reference" only the application and a window of the same
// kind with the same picture are built. Prints the milliseconds since the
// kernel started the process; run it once per figure (window-bench.sh).
#include "AppController.h"
#include "ProcessFigures.h"
#include "ResourcePath.h"
#include "windows/login.h"

#include <QApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QWindow>

#include <cstdio>
#include <cstring>

namespace {

// Prints the time and quits at the window's first expose.
class FirstExpose : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Expose && !done) {
            done = true;
            std::printf("%.0f\n", msSinceProcessStart());
            QCoreApplication::exit(0);
        }
        return false;
    }
    bool done = false;
};

} // namespace

int main(int argc, char **argv) {
    const bool reference = argc > 1 && std::strcmp(argv[1], "reference") == 0;
    QApplication app(argc, argv);
    FirstExpose watch;
    if (reference) {
        QSplashScreen window(QPixmap(resourcePath("Resources/quorconf.png")), Qt::WindowFlags(0x412));
        window.winId();
        window.windowHandle()->installEventFilter(&watch);
        window.show();
        return app.exec();
    }
    QPixmap pixmap(resourcePath("Resources/quorconf.png"));
    QSplashScreen splash(pixmap);
    splash.show();
    app.processEvents();
    auto *controller = new AppController();
    login window(controller);
    window.winId();
    window.windowHandle()->installEventFilter(&watch);
    window.showActive();
    splash.finish(&window);
    int result = watch.done ? 0 : app.exec();
    controller->shutdown();
    return result;
}
