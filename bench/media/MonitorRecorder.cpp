#include "MonitorRecorder.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {
constexpr int rate = 16000;
constexpr int loud = 3277;  // a tenth of full scale
constexpr size_t quietBefore = rate * 3 / 10;

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

bool MonitorRecorder::start()
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&files, pipeFds[0]);
    posix_spawn_file_actions_addclose(&files, pipeFds[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char *argv[] = {"/usr/bin/timeout", "300", "parec", "--raw", "--format=s16le", "--rate=16000",
                          "--channels=1", "--latency-msec=5", "-d", source.c_str(), nullptr};
    const int err = posix_spawn(&pid, argv[0], &files, &attr, const_cast<char **>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&files);
    close(pipeFds[1]);
    if (err != 0) {
        pid = -1;
        close(pipeFds[0]);
        return false;
    }
    fd = pipeFds[0];
    reader = std::thread(&MonitorRecorder::readLoop, this);
    return true;
}

void MonitorRecorder::readLoop()
{
    char buffer[4096];
    size_t pending = 0;  // a byte left over from an odd read
    char odd = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        const double at = steadyNow();
        std::lock_guard<std::mutex> hold(lock);
        for (ssize_t i = 0; i < n; ++i) {
            if (pending == 0) {
                odd = buffer[i];
                pending = 1;
                continue;
            }
            int16_t sample;
            const char bytes[2] = {odd, buffer[i]};
            std::memcpy(&sample, bytes, sizeof sample);
            samples.push_back(sample);
            pending = 0;
        }
        chunks.push_back({samples.size(), at});
    }
}

void MonitorRecorder::stop()
{
    if (pid > 0) {
        kill(-pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    if (reader.joinable())
        reader.join();
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

std::vector<double> MonitorRecorder::onsets() const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<double> found;
    size_t quiet = 0;
    size_t chunk = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool isLoud = std::abs(samples[i]) > loud;
        if (isLoud && quiet >= quietBefore) {
            while (chunks[chunk].end <= i)
                ++chunk;
            found.push_back(chunks[chunk].readAt - double(chunks[chunk].end - 1 - i) / rate);
        }
        quiet = isLoud ? 0 : quiet + 1;
    }
    return found;
}
