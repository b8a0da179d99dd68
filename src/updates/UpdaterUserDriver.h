#pragma once

#include "updates/UpdateAppcastItem.h"

#include <QString>

#include <functional>
#include <optional>

// What the updater tells the user side, step by step, and the answers it waits for. Answers
// may come later (from a task started by the callback); the updater waits for them.
class UpdaterUserDriver {
public:
    enum class UpdateChoice { install, dismiss, skip };
    struct PermissionAnswer {
        bool automaticChecks = false;
        std::optional<bool> automaticDownloads;  // unspecified when empty
        bool sendSystemProfile = false;
    };
    using Acknowledge = std::function<void()>;
    using Cancel = std::function<void()>;

    virtual ~UpdaterUserDriver() = default;

    virtual void permissionRequested(std::function<void(PermissionAnswer)> reply) = 0;
    virtual void userCheckStarted(Cancel cancel) = 0;
    virtual void updateFound(const UpdateAppcastItem& item, std::function<void(UpdateChoice)> reply) = 0;
    virtual void releaseNotesLoaded() = 0;
    virtual void releaseNotesFailed(const QString& error) = 0;
    virtual void noUpdateFound(const QString& error, Acknowledge acknowledge) = 0;
    virtual void updaterError(const QString& error, Acknowledge acknowledge) = 0;
    virtual void downloadStarted(Cancel cancel) = 0;
    virtual void expectedLengthKnown(quint64 length) = 0;
    virtual void bytesReceived(quint64 length) = 0;
    virtual void extractionStarted() = 0;
    virtual void extractionProgress(double progress) = 0;
    virtual void readyToInstall(std::function<void(UpdateChoice)> reply) = 0;
    virtual void installing(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
    virtual void installedAndRelaunched(bool relaunched, Acknowledge acknowledge) = 0;
    virtual void installationDismissed() = 0;
    virtual void focusRequested() = 0;
};
