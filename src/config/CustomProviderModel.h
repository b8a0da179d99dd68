#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One model a user added by hand, or one the local Ollama server reported.
struct CustomProviderModel {
    QString instanceID;  // as a rule a UUID text; tells entries apart that name the same model
    QString modelID;     // the model id sent to the provider
    QString name;        // the user's label

    // The name trimmed, or the model id; shown without a ":tag" ("llama3.1:8b" → "llama3.1").
    QString displayName() const;

    // A new random instance id: a UUID in upper-case canonical text form.
    static QString newInstanceID();

    // Stored form: {"id", "name", "instanceID"}.
    QJsonObject toJson() const;
    // Nothing when a key holds the wrong JSON type.
    static std::optional<CustomProviderModel> fromJson(const QJsonObject& object);

    friend bool operator==(const CustomProviderModel&, const CustomProviderModel&) = default;
};
