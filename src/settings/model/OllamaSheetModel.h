#pragma once

#include "backend/OllamaService.h"
#include "config/ModelProvider.h"
#include "config/ProviderRuntimeConfig.h"

#include <QSet>
#include <QString>

#include <optional>

class AppConfigStore;

// What the Ollama sheet shows and saves for a detection result.
namespace OllamaSheetModel {

enum class Status { detecting, notRunning, noModels, running };

Status status(const std::optional<OllamaService::DetectionResult>& detection);
// The text key of the status line.
QString statusKey(Status status);
bool canSave(const std::optional<OllamaService::DetectionResult>& detection);

// The model ids switched on when the sheet opens: the stored enabled models.
QSet<QString> initialEnabledModelIDs(const ProviderRuntimeConfig& stored);

// The configuration Save writes: every detected model as a custom model (keeping the
// instance id of a model saved before), the switched-on ones enabled, no base URL or model.
ProviderRuntimeConfig configToSave(const ProviderRuntimeConfig& stored, const QList<OllamaService::LocalModel>& models,
                                   const QSet<QString>& enabledModelIDs);
void save(AppConfigStore& store, const ModelProvider& provider, const QList<OllamaService::LocalModel>& models,
          const QSet<QString>& enabledModelIDs);

// The public site the not-running hint links to.
inline const QString websiteURL = QStringLiteral("https://ollama.com");
inline const QString pullCommand = QStringLiteral("ollama pull gemma4");

}  // namespace OllamaSheetModel
