#pragma once

#include <QList>
#include <QString>

// One of the two built-in OpenClaw agents.
struct OpenClawAgent {
    QString id;
    QString name;
    QString category;  // a short Chinese label

    // "OpenClaw（本地）": the name with the category in full-width brackets.
    QString title() const { return name + QStringLiteral("（") + category + QStringLiteral("）"); }

    static inline const QString localID = QStringLiteral("openclaw_local");
    static inline const QString cloudID = QStringLiteral("openclaw_cloud");
    // The id of the local agent in settings of earlier versions; read, never written.
    static inline const QString olderLocalID = QStringLiteral("openclaw");

    // "openclaw" becomes "openclaw_local"; every other id stays.
    static QString canonicalID(const QString& id) { return id == olderLocalID ? localID : id; }
    static bool isAgentID(const QString& id) { return id == localID || id == cloudID; }

    // "openclaw_local", then "openclaw_cloud".
    static const QList<OpenClawAgent>& builtInAgents();

    friend bool operator==(const OpenClawAgent&, const OpenClawAgent&) = default;
};
