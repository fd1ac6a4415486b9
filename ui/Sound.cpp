#include "Sound.h"

#include "ResourcePath.h"

#include <QFileInfo>
#include <QUrl>

Sound::Sound(const QString &resource, int loops) : name(resource), loopCount(loops) {
    effect.setSource(QUrl::fromLocalFile(QFileInfo(resourcePath(resource)).absoluteFilePath()));
    effect.setLoopCount(loops);
}

void Sound::play() {
    started = true;
    effect.play();
}

void Sound::stop() {
    started = false;
    effect.stop();
}
