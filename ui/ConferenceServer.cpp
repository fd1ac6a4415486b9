#include "ConferenceServer.h"

#include <QByteArray>
#include <QtGlobal>

QString conferenceServerProgram() {
    const QByteArray value = qgetenv("QUOR_CONFERENCE_SERVER");
    return value.isEmpty() ? QStringLiteral("Corvane.exe") : QString::fromLocal8Bit(value);
}
