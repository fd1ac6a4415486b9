// Invitation parsing, group addresses and the HTML of chat and status lines.
#include "rules/CallEnd.h"
#include "rules/ChatText.h"
#include "rules/Invitation.h"

#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct InvitationCase {
    const char *message;
    std::optional<QString> group;
};

TEST(InvitationRules, GroupIsTakenFromTheFirstTags) {
    const InvitationCase cases[] = {
        {"Join my multicast group : <invite>team@10.0.0.1:5070</invite>", QString("team@10.0.0.1:5070")},
        {"<invite>a@b</invite> and <invite>c@d</invite>", QString("a@b")},
        {"<invite></invite>", QString("")},
        {"no end tag <invite>team@host and more", QString("team@host and more")},
        {"</invite> end before start <invite>team@host", QString("team@host")},
        {"</invite><invite>x@y</invite>", QString("x@y</invite>")}, // first end tag stands before the start
        {"just chatting", std::nullopt},
        {"<INVITE>team@host</INVITE>", std::nullopt}, // the tag is case-sensitive
    };
    for (const InvitationCase &c : cases)
        EXPECT_EQ(rules::invitedGroup(c.message), c.group) << c.message;
}

TEST(InvitationRules, InvitationMessageParsesBack) {
    const QString group = "team@127.0.0.1:5070";
    EXPECT_EQ(rules::invitationMessage(group), "Join my multicast group : <invite>team@127.0.0.1:5070</invite>");
    EXPECT_EQ(rules::invitedGroup(rules::invitationMessage(group)), group);
}

struct SplitCase {
    const char *text;
    bool splits;
    const char *group;
    const char *server;
};

TEST(InvitationRules, GroupAddressSplitsAtTheAtSigns) {
    const SplitCase cases[] = {
        {"team@127.0.0.1:5070", true, "team", "127.0.0.1:5070"},
        {"team@host@rest@more", true, "team", "host"},
        {"@host", true, "", "host"},
        {"team@", true, "team", ""},
        {"team", false, "", ""},
        {"", false, "", ""},
    };
    for (const SplitCase &c : cases) {
        const auto address = rules::splitGroup(c.text);
        ASSERT_EQ(address.has_value(), c.splits) << c.text;
        if (address) {
            EXPECT_EQ(address->group, c.group) << c.text;
            EXPECT_EQ(address->server, c.server) << c.text;
        }
    }
}

struct LineCase {
    const char *peer;
    const char *text;
    bool mine;
    const char *html;
};

TEST(ChatTextRules, MessageTextAndNamesAreEscaped) {
    const LineCase cases[] = {
        {"bob", "hello", false, "<strong>bob says :</strong><br/>hello<br/>"},
        {"bob", "hello", true, "<strong>I say :</strong><br/>hello<br/>"},
        {"bob", "<img src=\"x.png\">", false, "<strong>bob says :</strong><br/>&lt;img src=&quot;x.png&quot;&gt;<br/>"},
        {"bob", "<a href=\"http://x\">y</a>", true,
         "<strong>I say :</strong><br/>&lt;a href=&quot;http://x&quot;&gt;y&lt;/a&gt;<br/>"},
        {"bob", "fish &amp; chips", false, "<strong>bob says :</strong><br/>fish &amp;amp; chips<br/>"},
        {"<b>eve</b>", "hi", false, "<strong>&lt;b&gt;eve&lt;/b&gt; says :</strong><br/>hi<br/>"},
        {"bob", "Join my multicast group : <invite>t@h</invite>", false,
         "<strong>bob says :</strong><br/>Join my multicast group : t@h<br/>"},
        {"bob", "<invite><b>t</b>@h</invite>", false, "<strong>bob says :</strong><br/>&lt;b&gt;t&lt;/b&gt;@h<br/>"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(rules::chatLine(c.peer, c.text, c.mine), c.html) << c.text;
}

TEST(ChatTextRules, StatusAndPlainLinesAreEscaped) {
    EXPECT_EQ(rules::statusLine("Calling bob ..."), "<strong>Calling bob ...</strong><br/>");
    EXPECT_EQ(rules::statusLine("<i>eve</i> hungup ..."), "<strong>&lt;i&gt;eve&lt;/i&gt; hungup ...</strong><br/>");
    EXPECT_EQ(rules::plainLine("Invite for <b>x</b>@h"), "<span>Invite for &lt;b&gt;x&lt;/b&gt;@h</span>");
}

struct RefusalCase {
    int status;
    const char *line;
};

// An outgoing call refused with a final answer says why.
TEST(CallEndRules, RefusalsShowTheReason) {
    const RefusalCase cases[] = {
        {486, "bob is busy"},           {600, "bob is busy"},           {603, "bob declined the call"},
        {480, "bob could not be reached"}, {404, "bob could not be reached"}, {408, "bob could not be reached"},
        {503, "bob could not be reached"},
    };
    for (const RefusalCase &c : cases)
        EXPECT_EQ(rules::callEndText("bob", refusalEnd(c.status)), c.line) << c.status;
    EXPECT_EQ(rules::callEndText("bob", SessionEnd::Peer), "bob hungup ...");
    EXPECT_EQ(rules::callEndText("bob", SessionEnd::Here), "You hung up...");
}

} // namespace
