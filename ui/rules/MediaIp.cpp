#include "MediaIp.h"

#include "DottedQuad.h"

namespace rules {

bool takesMediaIp(const QString &ip) {
    if (ip.isEmpty())
        return true;
    const std::optional<uint32_t> address = parseDottedQuad(ip.toStdString());
    return address && isUnicastAddress(*address);
}

} // namespace rules
