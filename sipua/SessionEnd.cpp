/*
 * Maps a SIP final refusal status to how our call ended, and gives each ending one word for the
 * console. Statuses 486 and 600 count as busy, 603 as declined, and every other status as
 * unreachable.
 */
#include "SessionEnd.h"

SessionEnd refusalEnd(int status) {
    switch (status) {
    case 486: // Busy Here
    case 600: // Busy Everywhere
        return SessionEnd::Busy;
    case 603: // Decline
        return SessionEnd::Declined;
    default:
        return SessionEnd::Unreachable;
    }
}

const char *sessionEndName(SessionEnd end) {
    switch (end) {
    case SessionEnd::Here:
        return "here";
    case SessionEnd::Peer:
        return "peer";
    case SessionEnd::Busy:
        return "busy";
    case SessionEnd::Declined:
        return "declined";
    case SessionEnd::Unreachable:
        return "unreachable";
    case SessionEnd::Dropped:
        return "dropped";
    case SessionEnd::NotRegistered:
        return "unregistered";
    }
    return "";
}
