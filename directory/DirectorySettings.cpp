#include "DirectorySettings.h"

#include <cstdlib>

namespace {

std::string setting(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value ? value : fallback;
}

unsigned int portSetting(const char *name, unsigned int fallback)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    char *end = nullptr;
    unsigned long port = std::strtoul(value, &end, 10);
    return (*end == '\0' && port > 0 && port < 65536) ? static_cast<unsigned int>(port) : fallback;
}

} // namespace

DirectorySettings DirectorySettings::fromEnvironment()
{
    return {setting("directoryHost", "localhost"),
            portSetting("directoryPort", 3306),
            setting("directoryDatabase", "gzelyqrkp"),
            setting("directoryAccount", "gzelyqrkp"),
            setting("directoryPassword", "rowmelt")};
}
