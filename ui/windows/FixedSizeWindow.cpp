#include "FixedSizeWindow.h"

#include <QWidget>

// With CustomizeWindowHint the hints are taken as given; without it the
// platform adds the maximize button back to a plain window.
void dropMaximizeButton(QWidget *window) {
    window->setWindowFlags((window->windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowMaximizeButtonHint);
}
