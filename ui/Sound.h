#pragma once

#include <QSoundEffect>
#include <QString>

// One sound of a window: a resource file played a number of times. The
// sound server is the user's; without one nothing is heard and nothing
// blocks. Whether play was asked for is kept here, because the effect's own
// state depends on the sound server.
class Sound {
public:
    Sound(const QString &resource, int loops);
    Sound(const Sound &) = delete;
    Sound &operator=(const Sound &) = delete;

    void play();
    void stop();

    QString resource() const { return name; }
    int loops() const { return loopCount; }
    bool playing() const { return started; }

private:
    QString name;
    int loopCount;
    bool started = false;
    QSoundEffect effect;
};
