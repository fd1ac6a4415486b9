#pragma once

#include <string>
#include <vector>

// The servers the login window offers. quorconf keeps them in the directory;
// quorconf-lite offers its default registrar and keeps nothing.
namespace ServerList {

// In stored order; empty when the directory gives nothing.
std::vector<std::string> servers();

// Keeps a server the user added, unchanged and unchecked.
void add(std::string host);

} // namespace ServerList
