#pragma once

// How a session ended, as the window of its peer shows it.
enum class SessionEnd {
    Here,          // this phone's user hung up, cancelled or denied it
    Peer,          // the peer hung up or gave up calling (BYE, CANCEL)
    Busy,          // the peer refused our call as busy
    Declined,      // the peer declined our call
    Unreachable,   // our call got any other refusal, or no answer at all
    Dropped,       // the phone ended it by itself: ring time-out, a newer call, no media in common
    NotRegistered, // our call was not placed: there is no registration to place it from
};

// The end of our call that the peer refused with a final `status`.
SessionEnd refusalEnd(int status);

// One word for the console and the tests: "here", "peer", "busy", ...
const char *sessionEndName(SessionEnd end);
