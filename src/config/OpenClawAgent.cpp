/*
 * Keeps the two built-in agents in a static list built on the first call and returns that same
 * list every time.
 */
#include "config/OpenClawAgent.h"

const QList<OpenClawAgent>& OpenClawAgent::builtInAgents() {
    static const QList<OpenClawAgent> agents = {
        {localID, QStringLiteral("OpenClaw"), QStringLiteral("本地")},
        {cloudID, QStringLiteral("OpenClaw"), QStringLiteral("云端")},
    };
    return agents;
}
