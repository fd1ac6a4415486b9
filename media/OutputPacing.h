#pragma once

// How playback is clocked: locked to the capture side when the output block is a
// whole number of input blocks, else on a timer of its own.
struct OutputPacing {
    bool lockedToInput = false;
    int inputBlocksPerOutput = 0;   // only when locked
    double timerPeriod = 0.0;       // seconds, only when not locked

    bool operator==(const OutputPacing &o) const
    {
        return lockedToInput == o.lockedToInput && inputBlocksPerOutput == o.inputBlocksPerOutput
            && timerPeriod == o.timerPeriod;
    }
};

OutputPacing chooseOutputPacing(int inputMultiplier, int outputMultiplier, bool disableInterChainTimer);
