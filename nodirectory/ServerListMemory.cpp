// quorconf-lite offers its default registrar; servers the user adds live
// only in the login window's box for the rest of the run.
#include "ServerList.h"

#include "DefaultRegistrar.h"

namespace ServerList {

std::optional<std::vector<std::string>> servers()
{
    return std::vector<std::string>{defaultRegistrarAddress()};
}

bool add(std::string /*host*/)
{
    return true;
}

} // namespace ServerList
