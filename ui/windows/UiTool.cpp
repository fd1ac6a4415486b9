#include "UiTool.h"

#include "ContactList.h"
#include "ResourcePath.h"
#include "rules/MediaIp.h"

#include <QPushButton>

namespace {

QString mediaIpRefusal(const QStringList &texts) {
    if (rules::takesMediaIp(texts.at(0)))
        return {};
    return "Not an IPv4 address such as 192.168.0.10 (empty: this computer's). The media address stays as it was.";
}

} // namespace

const TextDialog UiTool::newConDialog{"Start Multicast Server", "Groupname :", "<groupname>", "Server :",
                                      "<server>", "&Start Multicast", 70};
const TextDialog UiTool::joinConDialog{"Join Multicast Server", "Groupname :", "<groupname>", "Server :",
                                       "<server>", "&Join Multicast", 70};
const TextDialog UiTool::addUserDialog{"Add user", "Username :", "<name>", "Server :", "<server>", "&Add User", 70,
                                       contactFieldMaxLength};
const TextDialog UiTool::delUserDialog{"Delete user", "Username :", "<name to delete>", "Server :", "<server>",
                                       "&Delete User", 70};
const TextDialog UiTool::toolDialog{"Tool", "My IP :", "<use this ip>", nullptr, nullptr, "&Use Ip", 40, 0,
                                    mediaIpRefusal};

UiTool::UiTool(QWidget *parent)
    : QWidget(parent), newConIcon(resourcePath("resources/conferencing.png")),
      joinConIcon(resourcePath("resources/joinconferencing.png")), addUserIcon(resourcePath("resources/adduser.png")),
      delUserIcon(resourcePath("resources/deluser.png")), toolIcon(resourcePath("resources/tool.png")) {
    newConButton = iconButton(newConIcon, 0);
    joinConButton = iconButton(joinConIcon, 30);
    addUserButton = iconButton(addUserIcon, 60);
    delUserButton = iconButton(delUserIcon, 90);
    toolButton = iconButton(toolIcon, 120);
    connect(newConButton, &QPushButton::clicked, this, &UiTool::slot_newCon);
    connect(joinConButton, &QPushButton::clicked, this, &UiTool::slot_joinCon);
    connect(addUserButton, &QPushButton::clicked, this, &UiTool::slot_adduser);
    connect(delUserButton, &QPushButton::clicked, this, &UiTool::slot_deluser);
    connect(toolButton, &QPushButton::clicked, this, &UiTool::slot_tool);
}

UiTool::~UiTool() = default;

QPushButton *UiTool::iconButton(const QIcon &icon, int x) {
    auto *button = new QPushButton(icon, QString(), this);
    button->setFlat(true);
    // The tool bar's pictures are drawn at their own 20x20, filling the button.
    button->setIconSize(QSize(20, 20));
    button->setGeometry(x, 0, 20, 20);
    return button;
}

void UiTool::slot_adduser() {
    if (auto texts = addUserDialog.ask())
        emit signal_adduser(texts->at(0), texts->at(1));
}

void UiTool::slot_deluser() {
    if (auto texts = delUserDialog.ask())
        emit signal_deluser(texts->at(0), texts->at(1));
}

void UiTool::slot_newCon() {
    if (auto texts = newConDialog.ask())
        emit signal_newCon(texts->at(0), texts->at(1));
}

void UiTool::slot_joinCon() {
    if (auto texts = joinConDialog.ask())
        emit signal_joinCon(texts->at(0), texts->at(1));
}

void UiTool::slot_tool() {
    if (auto texts = toolDialog.ask())
        emit signal_tool(texts->at(0));
}
