#pragma once

#include <QObject>
#include <QString>

// The in-process request to open the model settings, posted by the composer's configure-AI
// prompts; the main window and the application shell connect to it. No object, no payload.
class ModelSettingsNavigation : public QObject {
    Q_OBJECT

public:
    static inline const QString name = QStringLiteral("zumvel.navigateToModelSettings");

    // The one instance, created on first use.
    static ModelSettingsNavigation& shared();
    void post() { Q_EMIT navigateToModelSettings(); }

Q_SIGNALS:
    void navigateToModelSettings();
};
