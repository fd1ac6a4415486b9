#include "DefaultRegistrar.h"

#include <cstdlib>

std::string defaultRegistrarAddress()
{
    const char *value = std::getenv("defaultRegistrarAddress");
    return value ? value : "127.0.0.1:5070";
}
