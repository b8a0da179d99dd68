#pragma once

#include "updates/UpdateAppcastItem.h"

#include <QString>

#include <functional>

// What the updater asks of and reports to its owner besides the user side.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    virtual bool shouldAskPermission() = 0;
    virtual void updateDownloaded(const UpdateAppcastItem& item) = 0;
    virtual void willExtract(const UpdateAppcastItem& item) = 0;
    virtual void downloadFailed(const UpdateAppcastItem& item, const QString& error) = 0;
    virtual void downloadCancelled() = 0;
    // Whether the owner takes care of installing now (by calling `installNow`) instead of at quit.
    virtual bool willInstallOnQuit(const UpdateAppcastItem& item, std::function<void()> installNow) = 0;
};
