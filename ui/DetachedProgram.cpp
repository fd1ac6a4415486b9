#include "DetachedProgram.h"

#include <QProcess>

#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <vector>

namespace {

// The stack and some libraries open theirs without close-on-exec; mark
// every descriptor past stdin, stdout and stderr so the program starts
// with none of them.
void closeOurDescriptorsOnExec() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    std::vector<int> open;
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd > 2 && fd != dirfd(dir))
            open.push_back(int(fd));
    }
    closedir(dir);
    for (int fd : open) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1)
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

bool startDetachedProgram(const QString &program) {
    closeOurDescriptorsOnExec();
    return QProcess::startDetached(program, {});
}
