#pragma once

#include <QString>

// One selectable model: "provider::preset" or "provider::custom::instance".
struct ModelTarget {
    QString id;
    QString providerID;
    QString providerKey;
    QString providerName;
    QString title;
    QString apiModelID;  // the preset id, or the custom model's model id

    friend bool operator==(const ModelTarget&, const ModelTarget&) = default;
};
