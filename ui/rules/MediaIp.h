#pragma once

#include <QString>

// The media address the own SDP announces, as typed in the tool bar's
// "Tool" dialog.
namespace rules {

// Empty (the host address) or a dotted IPv4 unicast address; any other text
// would put a wrong or broken c= line into every later call's SDP.
bool takesMediaIp(const QString &ip);

} // namespace rules
