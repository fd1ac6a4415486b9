// quorconf keeps the known servers in the directory. Each call uses a
// connection of its own, closed before it returns.
#include "ServerList.h"

#include "DirectoryDatabase.h"

namespace ServerList {

std::vector<std::string> servers()
{
    return DirectoryDatabase().loadServers();
}

void add(std::string host)
{
    DirectoryDatabase().insertServer(std::move(host));
}

} // namespace ServerList
