// quorconf keeps the known servers in the directory. Each call uses a
// connection of its own, closed before it returns.
#include "ServerList.h"

#include "DirectoryDatabase.h"

namespace ServerList {

std::optional<std::vector<std::string>> servers()
{
    DirectoryDatabase directory;
    if (!directory.reachable())
        return std::nullopt;
    return directory.loadServers();
}

bool add(std::string host)
{
    return DirectoryDatabase().insertServer(std::move(host));
}

} // namespace ServerList
