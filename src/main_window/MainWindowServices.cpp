#include "main_window/MainWindowServices.h"

#include "account/AuthStore.h"
#include "chat/ChatPresentationStore.h"
#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "conversation/SessionDeletionConfirmation.h"
#include "desktop/AccessibilityPermissionManager.h"
#include "main_window/MainWindowPlaceholderPage.h"
#include "openclaw/OpenClawClient.h"
#include "platform/AppLog.h"
#include "settings/model/ModelSettingsView.h"
#include "settings/model/SettingsSheet.h"
#include "updates/AppUpdateStore.h"
#include "updates/UpdateController.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kTag = QStringLiteral("MainWindow");

// Until the chat surface's own deletion dialog is built in: the same question, window-modal.
void presentPlaceholderDeletionDialog(QWidget* window, SessionDeletionConfirmation& confirmation) {
    auto* box = new QMessageBox(QMessageBox::Warning, SessionDeletionConfirmation::title,
                                SessionDeletionConfirmation::message, QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("sessionDeletionDialog"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(SessionDeletionConfirmation::confirmButtonTitle, QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("sessionDeletionConfirm"));
    QPushButton* cancel = box->addButton(SessionDeletionConfirmation::cancelButtonTitle, QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("sessionDeletionCancel"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QPointer<SessionDeletionConfirmation> held(&confirmation);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [held, remove](QAbstractButton* clicked) {
        if (!held)
            return;
        if (clicked == remove)
            held->confirm();
        else
            held->cancel();
    });
    QObject::connect(box, &QDialog::rejected, box, [held] {
        if (held && held->isPresented())
            held->cancel();
    });
    box->open();
}

}  // namespace

MainWindowServices MainWindowServices::shared(GlobalHotKeyRegistration* hotKeyRegistration) {
    MainWindowServices services{PanelState::shared(),
                                ChatPresentationStore::shared(),
                                AppConfigStore::shared(),
                                OpenClawClient::shared(),
                                OperationSettingsStore::shared(),
                                AccessibilityPermissionManager::shared(),
                                AppUpdateStore::shared(),
                                LocalizationManager::shared(),
                                AuthStore::shared(),
                                {},
                                {},
                                {},
                                {},
                                {},
                                {},
                                {},
                                {},
                                hotKeyRegistration};
    services.fillDefaults();
    return services;
}

void MainWindowServices::fillDefaults() {
    if (!makeChatSurface) {
        makeChatSurface = [](QWidget* parent) -> QWidget* {
            return new MainWindowPlaceholderPage(QStringLiteral("embeddedChatSurfacePlaceholder"),
                                                 QStringLiteral("chat surface"), parent);
        };
    }
    if (!makeModelPage) {
        AppConfigStore* config = &configStore;
        OpenClawClient* client = &openClawClient;
        LocalizationManager* texts = &localization;
        makeModelPage = [config, client, texts](QWidget* parent) -> QWidget* {
            return new ModelSettingsView(*config, client, *texts, ModelSettingsEnvironment{}, parent);
        };
    }
    if (!makeOperationPage) {
        makeOperationPage = [](QWidget* parent, GlobalHotKeyRegistration*, std::function<void()>) -> QWidget* {
            return new MainWindowPlaceholderPage(QStringLiteral("operationSettingsPlaceholder"),
                                                 QStringLiteral("operation settings"), parent);
        };
    }
    if (!presentDeletionDialog)
        presentDeletionDialog = presentPlaceholderDeletionDialog;
    if (!refreshGatewayConfiguration) {
        OpenClawClient* client = &openClawClient;
        refreshGatewayConfiguration = [client] { client->refreshGatewayConfiguration(); };
    }
    if (!startUpdaterIfNeeded)
        startUpdaterIfNeeded = [] { UpdateController::shared().startUpdaterIfNeeded(); };
    if (!showSystemSettings)
        showSystemSettings = [] {
            AppLog::info(kTag, QStringLiteral("the system settings window is not built in yet"));
        };
    if (!openFeedbackForm) {
        openFeedbackForm = [](const std::optional<AuthenticatedUser>&, const QString&) {
            AppLog::info(kTag, QStringLiteral("the feedback form is not built in yet"));
        };
    }
}
