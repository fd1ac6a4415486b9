#include "Invitation.h"

#include "PeerKey.h"

namespace rules {

namespace {
const QString startTag = QStringLiteral("<invite>");
const QString endTag = QStringLiteral("</invite>");
} // namespace

// The group's server as an address writes it, so the invited peer calls it as it is.
QString invitationMessage(const QString &group) {
    return "Join my multicast group : " + startTag + peerKey(group) + endTag;
}

std::optional<QString> invitedGroup(const QString &message) {
    const qsizetype start = message.indexOf(startTag);
    if (start < 0)
        return std::nullopt;
    const qsizetype end = message.indexOf(endTag);
    const qsizetype from = start + startTag.size();
    if (end < from)
        return message.mid(from);
    return message.mid(from, end - from);
}

std::optional<GroupAddress> splitGroup(const QString &groupAtServer) {
    const qsizetype at = groupAtServer.indexOf('@');
    if (at < 0)
        return std::nullopt;
    return GroupAddress{groupAtServer.left(at), groupAtServer.mid(at + 1).section('@', 0, 0)};
}

} // namespace rules
