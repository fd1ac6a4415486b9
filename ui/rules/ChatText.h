#pragma once

#include <QString>

// The HTML lines the chat-and-call window shows. Everything that came from
// a person (message text, peer and group names) is escaped, so a peer cannot
// put markup into the user's window.
namespace rules {

// A name from a person (a peer's name, a group's address) as it is shown
// among other text: written as shownName gives it (PeerText.h), inside a
// bidirectional isolate (U+2068 FIRST STRONG ISOLATE ... U+2069 POP
// DIRECTIONAL ISOLATE), so a name in a right-to-left script never reorders
// what follows it.
QString isolated(const QString &text);

// A chat line: "I say :" for the user's own text, "<peer> says :" for the
// peer's, the name isolated as above. The text is isolated too but keeps its
// direction marks, which a message in a right-to-left script needs; a NUL in
// it, which would end the text where it is drawn, shows as U+FFFD. The
// invitation tags are left out; the group between them shows.
QString chatLine(const QString &peerUser, const QString &text, bool mine);

// The line that follows a message of the user's that did not reach the
// peer: why (`code` 0: nothing was sent, for `reason`; 408: no answer; 404
// and 480: the peer is not registered; else the final answer's status
// text), then the message again, as the chat line showed it.
QString undeliveredLine(const QString &peerUser, const QString &text, int code, const QString &reason);

// A call status line: the text in bold, then a line break.
QString statusLine(const QString &text);

// A line of plain text that shows as written, whatever it contains.
QString plainLine(const QString &text);

} // namespace rules
