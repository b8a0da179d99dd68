#pragma once

class QMessageBox;
class QPushButton;
class QWidget;

// The window-modal question before a session is deleted, as the chat surface and the main window's
// sidebar both ask it: the question as its text, the consequence below it, "删除" destructive,
// "取消" the default, and a close button of its own in place of the window manager's frame; every
// way of closing it answers "取消". Deleted when closed; the caller wires the answer to its
// `SessionDeletionConfirmation`.
struct SessionDeletionDialog {
    QMessageBox* box = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* cancel = nullptr;

    static SessionDeletionDialog create(QWidget* parent);
};
