#pragma once

#include <string>

// The one server quorconf-lite offers at login: the environment variable
// defaultRegistrarAddress, or "127.0.0.1:5070" when it is not set.
std::string defaultRegistrarAddress();
