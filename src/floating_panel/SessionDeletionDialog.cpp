#include "floating_panel/SessionDeletionDialog.h"

#include "conversation/SessionDeletionConfirmation.h"
#include "ui_kit/FlatMarkedButton.h"
#include "ui_kit/MessageBoxChrome.h"

#include <QMessageBox>
#include <QPushButton>

SessionDeletionDialog SessionDeletionDialog::create(QWidget* parent) {
    SessionDeletionDialog dialog;
    // The question is the box's own text, not only its window title: a window manager draws the
    // title bar apart from the box, or not at all. What follows from it reads below.
    dialog.box = new QMessageBox(QMessageBox::Warning, SessionDeletionConfirmation::title,
                                 SessionDeletionConfirmation::title, QMessageBox::NoButton, parent);
    dialog.box->setObjectName(QStringLiteral("sessionDeletionDialog"));
    dialog.box->setTextFormat(Qt::PlainText);
    dialog.box->setInformativeText(SessionDeletionConfirmation::message);
    // Window-modal: the rest of the application stays usable.
    dialog.box->setWindowModality(Qt::WindowModal);
    dialog.box->setAttribute(Qt::WA_DeleteOnClose);
    // The answers draw the keyboard's mark themselves: the style shows a focused push button only
    // by its faint default frame.
    dialog.remove = new FlatMarkedButton(SessionDeletionConfirmation::confirmButtonTitle);
    dialog.remove->setObjectName(QStringLiteral("confirmDeletion"));
    dialog.box->addButton(dialog.remove, QMessageBox::DestructiveRole);
    dialog.cancel = new FlatMarkedButton(SessionDeletionConfirmation::cancelButtonTitle);
    dialog.cancel->setObjectName(QStringLiteral("cancelDeletion"));
    dialog.box->addButton(dialog.cancel, QMessageBox::RejectRole);
    dialog.box->setDefaultButton(dialog.cancel);
    dialog.box->setEscapeButton(dialog.cancel);

    // A question offers its answers and a way to close it, nothing else: closing it answers "取消".
    MessageBoxChrome::apply(dialog.box, dialog.cancel, QStringLiteral("closeDeletion"),
                            SessionDeletionConfirmation::cancelButtonTitle);
    return dialog;
}
