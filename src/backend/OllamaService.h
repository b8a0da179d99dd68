#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// Finds out whether an Ollama server runs on this computer and which models it
// has installed: the system's only direct call to a model provider.
namespace OllamaService {

// One installed model.
struct LocalModel {
    QString id;       // same text as modelID
    QString name;     // display name: the model's name without its tag
    QString modelID;  // the model id; the Ollama provider's custom models take it over
    QString parameterSize;
    QString quantizationLevel;
    qint64 sizeBytes = 0;

    // The size line the Ollama configuration sheet shows ("模型大小：…").
    QString sizeDescription() const;

    friend bool operator==(const LocalModel&, const LocalModel&) = default;
};

struct DetectionResult {
    bool isRunning = false;
    QList<LocalModel> models;  // in the server's order; empty when not running

    friend bool operator==(const DetectionResult&, const DetectionResult&) = default;
};

// "http://127.0.0.1:11434", then "http://localhost:11434".
QStringList candidateBaseURLs();

// Asks each base URL's "/api/tags" in turn (5 s each) and returns the first list
// that reads; never fails: anything else counts as not running. GUI thread.
QCoro::Task<DetectionResult> detect(QStringList baseURLs = candidateBaseURLs());

// The reported name without its tag ("llama3:8b" → "llama3"); the model id when
// the name is blank.
QString displayName(const QString& name, const QString& modelID);

}  // namespace OllamaService
