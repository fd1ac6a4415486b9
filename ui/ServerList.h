#pragma once

#include <optional>
#include <string>
#include <vector>

// The servers the login window offers. quorconf keeps them in the directory;
// quorconf-lite offers its default registrar and keeps nothing.
namespace ServerList {

// In stored order; nothing when the directory cannot be reached.
std::optional<std::vector<std::string>> servers();

// Keeps a server the user added, unchanged and unchecked; false when the
// directory could not store it.
bool add(std::string host);

} // namespace ServerList
