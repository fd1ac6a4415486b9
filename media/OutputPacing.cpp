#include "OutputPacing.h"

OutputPacing chooseOutputPacing(int inputMultiplier, int outputMultiplier, bool disableInterChainTimer)
{
    OutputPacing pacing;
    if (!disableInterChainTimer && inputMultiplier > 0 && outputMultiplier % inputMultiplier == 0) {
        pacing.lockedToInput = true;
        pacing.inputBlocksPerOutput = outputMultiplier / inputMultiplier;
    } else {
        pacing.timerPeriod = 0.020 * outputMultiplier;
    }
    return pacing;
}
