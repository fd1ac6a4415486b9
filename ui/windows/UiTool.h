#pragma once

#include "TextDialog.h"

#include <QIcon>
#include <QString>
#include <QWidget>

class QPushButton;

// The main window's row of five icon buttons. Each opens a modal dialog
// asking for one or two texts and, when confirmed, emits them unchanged.
class UiTool : public QWidget {
    Q_OBJECT
public:
    explicit UiTool(QWidget *parent = nullptr);
    ~UiTool() override;

    static const TextDialog newConDialog, joinConDialog, addUserDialog, delUserDialog, toolDialog;

signals:
    void signal_adduser(QString name, QString server);
    void signal_deluser(QString name, QString server);
    void signal_newCon(QString name, QString server);
    void signal_joinCon(QString name, QString server);
    void signal_tool(QString ip);

public slots:
    void slot_adduser();
    void slot_deluser();
    void slot_newCon();
    void slot_joinCon();
    void slot_tool();

public:
    QPushButton *newConButton = nullptr;
    QPushButton *joinConButton = nullptr;
    QPushButton *addUserButton = nullptr;
    QPushButton *delUserButton = nullptr;
    QPushButton *toolButton = nullptr;
    QIcon newConIcon;
    QIcon joinConIcon;
    QIcon addUserIcon;
    QIcon delUserIcon;
    QIcon toolIcon;

private:
    QPushButton *iconButton(const QIcon &icon, int x);
};
