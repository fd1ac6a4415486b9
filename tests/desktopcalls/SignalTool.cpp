// The audio side of the desktop call tests, for the shell scripts:
//   signal_tool write FILE TONE_HZ            spoken test signal with a marker tone
//   signal_tool check FILE TONE_HZ OTHER_HZ   the recording holds that signal's speech
#include "TestSignal.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc == 4)
        return writeTestSignal(argv[2], {std::atof(argv[3]), {0.3, 4.0}}) ? 0 : 1;
    if (mode == "check" && argc == 5) {
        const WavAudio audio = readWav(argv[2]);
        const double level = rmsLevel(audio);
        const double expected = toneStrength(audio, std::atof(argv[3]));
        const double other = toneStrength(audio, std::atof(argv[4]));
        std::cout << argv[2] << ": " << audio.seconds() << " s, level " << level << ", marker " << expected
                  << " against " << other << std::endl;
        return audio.seconds() > 1.0 && level > 0.02 && expected > 4 * other ? 0 : 1;
    }
    std::cerr << "usage: signal_tool write FILE TONE | check FILE TONE OTHER" << std::endl;
    return 2;
}
