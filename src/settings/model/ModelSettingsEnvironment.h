#pragma once

#include "backend/OllamaService.h"
#include "openclaw/LocalOpenClawDetector.h"

#include <QStringList>

#include <functional>

class OpenClawClient;
class OpenClawSSHTunnelManager;

// What the model settings reach outside themselves, with the standard values as
// defaults; tests point them at their own peers and shorten the time limits.
struct ModelSettingsEnvironment {
    // The Ollama servers the Ollama sheet asks.
    QStringList ollamaBaseURLs = OllamaService::candidateBaseURLs();
    // Where local gateways are looked for, and the stores the check clients use.
    LocalOpenClawDetector::Environment openClaw;

    // A gateway check: the client's connect time limit, the wait for the connection,
    // and the pause before the cloud check's one retry.
    int checkConnectTimeoutMs = 15000;
    int checkSocketRequestTimeoutMs = 20000;
    int checkWaitMs = 20000;
    int cloudRetryPauseMs = 800;
    // Typing pauses this long before an SSH user-name match starts.
    int usernameMatchDelayMs = 450;

    // Opens a web page in the browser (the Ollama site); the sheet passes only https.
    std::function<void(const QString& url)> openWebPage;
    // The alert sound of a failed save or link.
    std::function<void()> beep;
    // Seen by tests: every check client and tunnel manager a check makes.
    std::function<void(OpenClawClient*)> checkClientCreated;
    std::function<void(OpenClawSSHTunnelManager*)> tunnelManagerCreated;
    // Seen by tests: every SSH user-name match that starts its logins (the server address).
    std::function<void(const QString&)> usernameMatchStarted;

    void playBeep() const {
        if (beep)
            beep();
    }
};
