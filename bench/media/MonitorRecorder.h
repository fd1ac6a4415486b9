#pragma once
// Records a PulseAudio source (a null sink's monitor) with parec at a small
// latency and times every sample on the steady clock of this process, from
// the moment its chunk was read. Two recorders of the same kind share that
// reading delay, so differences between their times cancel it.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MonitorRecorder {
public:
    explicit MonitorRecorder(std::string source) : source(std::move(source)) {}
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder &) = delete;
    MonitorRecorder &operator=(const MonitorRecorder &) = delete;

    bool start();
    void stop();
    // Times (s, steady clock) where a sound starts after at least 0.3 s of quiet.
    std::vector<double> onsets() const;

private:
    struct Chunk {
        size_t end;     // index one past the chunk's last sample
        double readAt;  // when the chunk was read
    };
    void readLoop();

    std::string source;
    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    mutable std::mutex lock;
    std::vector<int16_t> samples;
    std::vector<Chunk> chunks;
};
