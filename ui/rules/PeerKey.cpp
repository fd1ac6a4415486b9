#include "PeerKey.h"

#include "PeerServer.h"

namespace rules {

QString peerKey(const QString &user, const QString &server) {
    return user + "@" + QString::fromStdString(peer::canonicalServer(server.toStdString()));
}

QString peerKey(const QString &id) {
    const int at = id.indexOf('@');
    if (at < 0)
        return id;
    return peerKey(id.left(at), id.mid(at + 1));
}

} // namespace rules
