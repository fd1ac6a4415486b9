/*
 * Builds one contact's row: a flat name button with elided text, four 16x16 icon buttons whose
 * pictures follow the online state, and a right-click menu. The constructor creates the menu and
 * the name button, then calls setOnline(false). That first call creates the icon buttons, and
 * every later call only swaps their icons. The call, chat and refer icons and the message, call
 * and refer menu entries each go through a slot that re-emits the stored name and server for the
 * owner to act on.
 */
#include "UiUser.h"

#include "ResourcePath.h"
#include "rules/ChatText.h"
#include "rules/PeerText.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

// Each pair is picked by stateIcon: the first file when online, the second when offline.
const UiUser::Pictures UiUser::presencePictures{"Resources/online.png", "Resources/offline.png"};
const UiUser::Pictures UiUser::callPictures{"Resources/callaccept.png", "Resources/calldisabled.png"};
const UiUser::Pictures UiUser::chatPictures{"Resources/chat.png", "Resources/chatdisabled.png"};
const UiUser::Pictures UiUser::conferencePictures{"resources/joinconferencing.png",
                                                  "Resources/joinconferencingoff.png"};

namespace {

// The icon holds a single 16x16 file for the Normal mode and Off state, the size of the icon
// buttons it is set on.
QIcon stateIcon(const UiUser::Pictures &pictures, bool online) {
    QIcon icon;
    icon.addFile(resourcePath(online ? pictures.onlineFile : pictures.offlineFile), QSize(16, 16), QIcon::Normal,
                 QIcon::Off);
    return icon;
}

// `text` cut with "…" where it would run past the button's label area.
QString fitted(const QPushButton *button, const QString &text) {
    // The option is filled from the button and marked flat, so the style returns the content rect
    // of a flat button like the name button; the elision width is that rect's width.
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::Flat;
    const QRect label = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    return button->fontMetrics().elidedText(text, Qt::ElideRight, label.width());
}

} // namespace

UiUser::UiUser(QWidget *parent, QString name, QString server)
    : QWidget(parent), contactName(std::move(name)), contactServer(std::move(server)) {
    setFixedSize(350, 25);

    contextMenu = new QMenu(this);
    // The menu entries use rules::shortName passed through rules::withoutMnemonic, while the name
    // button uses rules::shownName passed through rules::withMnemonic.
    const QString inMenu = rules::withoutMnemonic(rules::shortName(contactName));
    messageAction = new QAction("Send a Message to " + inMenu, this);
    callAction = new QAction("Call " + inMenu, this);
    referAction = new QAction("Refer " + inMenu, this);
    blockAction = new QAction("Block " + inMenu, this);
    createMulticastAction = new QAction("Create Multicast Group", this);
    joinMulticastAction = new QAction("Join Multicast Group", this);
    contextMenu->addAction(messageAction);
    contextMenu->addAction(callAction);
    contextMenu->addAction(referAction);
    contextMenu->addAction(blockAction);
    connect(messageAction, &QAction::triggered, this, &UiUser::slot_onMessage);
    connect(callAction, &QAction::triggered, this, &UiUser::slot_onCall);
    connect(referAction, &QAction::triggered, this, &UiUser::slot_onRefer);

    nameButton = new QPushButton(this);
    nameButton->setStyleSheet("text-align: left;");
    nameButton->setFlat(true);
    // x from 50 to 250 leaves room for the presence icon at 10 and the action icons at 280, 300
    // and 320 in the 350-wide row.
    nameButton->setGeometry(50, 5, 200, 16);
    const QString shown = rules::shownName(contactName);
    // Elision runs on the shown name first and rules::withMnemonic is applied to the elided
    // result.
    nameButton->setText(rules::withMnemonic(fitted(nameButton, shown)));
    // The whole name, as plain text whatever it holds.
    nameButton->setToolTip(rules::plainLine(shown));
    nameButton->show();

    // The icon buttons do not exist before this call: presenceIconButton is still null, so
    // setOnline takes its creating branch.
    setOnline(false);
    show();
}

UiUser::~UiUser() = default;

// The new button is a child of the row, is shown at once, and sits at column x on the y=5 line
// shared by all the icons.
QPushButton *UiUser::iconButton(QIcon &icon, int x) {
    auto *button = new QPushButton(this);
    button->setFlat(true);
    button->setIcon(icon);
    button->setGeometry(x, 5, 16, 16);
    button->show();
    return button;
}

void UiUser::setOnline(bool isOnline) {
    online = isOnline;
    presenceStateIcon = stateIcon(presencePictures, online);
    callStateIcon = stateIcon(callPictures, online);
    chatStateIcon = stateIcon(chatPictures, online);
    conferenceStateIcon = stateIcon(conferencePictures, online);
    // presenceIconButton doubles as the "buttons exist" test; all four buttons are created
    // together in this branch.
    if (!presenceIconButton) {
        callIconButton = iconButton(callStateIcon, 280);
        chatIconButton = iconButton(chatStateIcon, 300);
        conferenceIconButton = iconButton(conferenceStateIcon, 320);
        presenceIconButton = iconButton(presenceStateIcon, 10);
        connect(callIconButton, &QPushButton::clicked, this, &UiUser::slot_onCall);
        connect(chatIconButton, &QPushButton::clicked, this, &UiUser::slot_onMessage);
        // The conference icon emits the refer signal, like the Refer menu entry.
        connect(conferenceIconButton, &QPushButton::clicked, this, &UiUser::slot_onRefer);
    } else {
        // Later calls only replace icons, so each button stays connected once.
        presenceIconButton->setIcon(presenceStateIcon);
        callIconButton->setIcon(callStateIcon);
        chatIconButton->setIcon(chatStateIcon);
        conferenceIconButton->setIcon(conferenceStateIcon);
    }
    update();
}

// Each slot forwards the contact's stored name and server unchanged.
void UiUser::slot_onCall() { emit signal_onCall(contactName, contactServer); }
void UiUser::slot_onRefer() { emit signal_onRefer(contactName, contactServer); }
void UiUser::slot_onMessage() { emit signal_onMessage(contactName, contactServer); }
void UiUser::slot_onCreateMulticast() { emit signal_onCreateMulticast(contactName, contactServer); }
void UiUser::slot_onJoinMulticast() { emit signal_onJoinMulticast(contactName, contactServer); }

// The row's own handler, not the base's: a right press anywhere on it (the
// push buttons take only the left button) opens the menu at the pointer.
void UiUser::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::RightButton)
        contextMenu->exec(event->globalPosition().toPoint());
}
