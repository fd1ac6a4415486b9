#pragma once

#include "SessionEnd.h"

#include <QString>

namespace rules {

// What the window of a call with `peerUser` says when the call ends in
// the way `end` names: "You hung up...", "<peer> hungup ...",
// "<peer> is busy", ...
QString callEndText(const QString &peerUser, SessionEnd end);

// Whether the window plays the hang-up sound for such an end: not for a
// call that never went out.
bool callEndHeard(SessionEnd end);

} // namespace rules
