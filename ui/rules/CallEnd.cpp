#include "CallEnd.h"

namespace rules {

QString callEndText(const QString &peerUser, SessionEnd end) {
    switch (end) {
    case SessionEnd::Here:
        return QStringLiteral("You hung up...");
    case SessionEnd::Peer:
        return peerUser + " hungup ...";
    case SessionEnd::Busy:
        return peerUser + " is busy";
    case SessionEnd::Declined:
        return peerUser + " declined the call";
    case SessionEnd::Unreachable:
        return peerUser + " could not be reached";
    case SessionEnd::Dropped:
        return QStringLiteral("Call failed");
    case SessionEnd::NotRegistered:
        return QStringLiteral("Not registered: the call was not placed");
    }
    return {};
}

bool callEndHeard(SessionEnd end) { return end != SessionEnd::NotRegistered; }

} // namespace rules
