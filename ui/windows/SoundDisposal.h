#pragma once

#include "Sound.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

// Stops a window's sound and destroys it on the next pass of the event
// loop: destroying a sound effect runs a nested event loop inside the
// multimedia backend, which would otherwise deliver queued SIP reports
// into the middle of the window step that replaced the sound.
inline void discardSound(std::unique_ptr<Sound> sound) {
    if (!sound)
        return;
    sound->stop();
    QTimer::singleShot(0, QCoreApplication::instance(), [old = sound.release()] { delete old; });
}
