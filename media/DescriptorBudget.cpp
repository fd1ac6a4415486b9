#include "DescriptorBudget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace {

// Descriptors open in this process right now, or -1 when they cannot be counted.
int openDescriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1; // the directory stream itself
}

} // namespace

bool descriptorsFree(int needed, std::string &error)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const int open = openDescriptors();
    if (open < 0 && errno != EMFILE && errno != ENFILE)
        return true; // no /proc: nothing to judge by
    const long available = open < 0 ? 0 : long(limit.rlim_cur) - open;
    if (available >= needed)
        return true;
    error = "Too few file descriptors are free for an audio session: " + std::to_string(available)
        + " of the process's limit of " + std::to_string(limit.rlim_cur) + ", and it needs "
        + std::to_string(needed);
    return false;
}
