#include "app/KeyringQuitDialog.h"

#include "config/LocalizationManager.h"
#include "ui_kit/FlatMarkedButton.h"
#include "ui_kit/MessageBoxChrome.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
QString text(const LocalizationManager& texts, const char* key) {
    return texts.localized(QLatin1String(key));
}
}  // namespace

KeyringQuitDialog KeyringQuitDialog::create(QWidget* parent, const LocalizationManager& texts, bool stillLocked) {
    KeyringQuitDialog dialog;
    // The headline is the box's own text, not only its window title, which the window manager
    // draws apart from the box or not at all.
    const QString title = text(texts, "quit.keyring.title");
    dialog.box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    dialog.box->setObjectName(QStringLiteral("keyringQuitDialog"));
    dialog.box->setTextFormat(Qt::PlainText);
    QString details = text(texts, "quit.keyring.message");
    if (stillLocked)
        details = text(texts, "quit.keyring.stillLocked") + QStringLiteral("\n\n") + details;
    dialog.box->setInformativeText(details);
    dialog.box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog.box->setAttribute(Qt::WA_DeleteOnClose);
    // The answers draw the keyboard's mark themselves: the style shows a focused push button only
    // by its faint default frame.
    const auto add = [&](const char* key, const QString& name, QMessageBox::ButtonRole role) {
        auto* button = new FlatMarkedButton(text(texts, key));
        button->setObjectName(name);
        dialog.box->addButton(button, role);
        return button;
    };
    dialog.unlock = add("quit.keyring.unlock", QStringLiteral("unlockAndQuit"), QMessageBox::AcceptRole);
    dialog.quitWithout =
        add("quit.keyring.quitWithout", QStringLiteral("quitWithoutThem"), QMessageBox::DestructiveRole);
    dialog.cancel = add("common.cancel", QStringLiteral("cancelQuit"), QMessageBox::RejectRole);
    dialog.box->setDefaultButton(dialog.unlock);
    dialog.box->setEscapeButton(dialog.cancel);
    // Closing it answers "Cancel": nothing is lost by staying.
    MessageBoxChrome::apply(dialog.box, dialog.cancel, QStringLiteral("closeKeyringQuit"),
                            text(texts, "common.cancel"));
    return dialog;
}
