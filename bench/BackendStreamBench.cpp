// How much the local backend adds to a streamed reply. A paced fake provider is read directly
// and through zumvel-backend's "/chat/stream", in turns. The time to the first token is taken
// from many short streams (first token after 200 ms, then 20 deltas 5 ms apart) and judged by
// its median (a round's figure moves by tens of milliseconds with the machine's other work);
// the total time from a few long ones (2,000 deltas 5 ms apart), judged by the median ratio.
// Goals: a median of at most 5 ms added to the first token, a median total ratio of at most 1.02.
//
//   backend_stream_bench [--rounds N] [--long-rounds N]     (30 and 3 by default)

#include "FakeProviders.h"
#include "MachineLoad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Timing {
    double firstTokenMs = -1;
    double totalMs = -1;
    bool ok = false;
};

// Posts and times the first arrival of the marker and the end of the body.
Timing timePost(QNetworkAccessManager& network, QNetworkRequest request, const QByteArray& body,
                const QByteArray& firstTokenMarker, const QByteArray& endMarker) {
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = network.post(request, body);
    QByteArray received;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        received += reply->readAll();
        if (timing.firstTokenMs < 0 && received.contains(firstTokenMarker))
            timing.firstTokenMs = clock.nsecsElapsed() / 1e6;
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    received += reply->readAll();
    timing.totalMs = clock.nsecsElapsed() / 1e6;
    timing.ok = reply->error() == QNetworkReply::NoError && received.contains(endMarker);
    reply->deleteLater();
    return timing;
}

QByteArray chatBody(const QJsonObject& modelConfig) {
    const QJsonObject body{{"question", "Count"},
                           {"conversation_turns", QJsonArray()},
                           {"images", QJsonArray()},
                           {"files", QJsonArray()},
                           {"model_config", modelConfig}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QByteArray directBody() {
    const QJsonObject body{{"model", "test-model"},
                           {"stream", true},
                           {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Count"}}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 30;
    int longRounds = 3;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at >= 0)
        rounds = std::max(1, arguments.value(at + 1).toInt());
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--long-rounds")); at >= 0)
        longRounds = std::max(1, arguments.value(at + 1).toInt());

    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    if (!provider.start()) {
        std::fprintf(stderr, "cannot start the fake provider\n");
        return 1;
    }

    QProcess backend;
    backend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Benchmarks build into build/bench, the backend into build/bin/backend/zumvel-backend.
    backend.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/backend/zumvel-backend/zumvel-backend"),
        {"--host", "127.0.0.1", "--port", "0"});
    while (backend.waitForReadyRead(5000) && !backend.canReadLine()) {
    }
    const QByteArray line = backend.readLine().trimmed();
    if (!line.startsWith("listening ")) {
        std::fprintf(stderr, "zumvel-backend did not start\n");
        return 1;
    }
    // The backend's per-request log lines are not part of the measurement.
    backend.setProcessChannelMode(QProcess::SeparateChannels);

    QNetworkAccessManager network;
    QNetworkRequest direct(QUrl(provider.baseUrl() + QStringLiteral("/chat/completions")));
    direct.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    direct.setRawHeader("Authorization", "Bearer sk-test-key");
    QNetworkRequest viaBackend(
        QUrl(QStringLiteral("http://127.0.0.1:%1/chat/stream").arg(QString::fromLatin1(line.mid(10)))));
    viaBackend.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    viaBackend.setRawHeader("Accept", "text/event-stream");

    auto measure = [&](int firstMs, int everyMs, int count) {
        provider.setScript(FakeProvider::paced(firstMs, everyMs, count));
        const Timing d = timePost(network, direct, directBody(), "\"content\":\"tok", "[DONE]");
        const Timing b =
            timePost(network, viaBackend, chatBody(provider.modelConfig()), "event: delta", "event: final");
        return std::pair{d, b};
    };

    measure(10, 1, 20);  // warm-up: connections, first allocations
    bool allOk = true;
    std::vector<double> added;
    std::printf("%-8s %14s %14s %14s\n", "round", "direct TTFT", "backend TTFT", "TTFT added");
    for (int round = 1; round <= rounds; ++round) {
        const auto [d, b] = measure(200, 5, 20);
        allOk = allOk && d.ok && b.ok;
        added.push_back(b.firstTokenMs - d.firstTokenMs);
        std::printf("%-8d %11.2f ms %11.2f ms %11.2f ms%s\n", round, d.firstTokenMs, b.firstTokenMs, added.back(),
                    d.ok && b.ok ? "" : "  (incomplete stream)");
    }
    std::vector<double> ratios;
    std::printf("\n%-8s %14s %14s %8s\n", "long", "direct total", "backend total", "ratio");
    for (int round = 1; round <= longRounds; ++round) {
        const auto [d, b] = measure(200, 5, 2000);
        allOk = allOk && d.ok && b.ok;
        ratios.push_back(b.totalMs / d.totalMs);
        std::printf("%-8d %11.1f ms %11.1f ms %8.4f%s\n", round, d.totalMs, b.totalMs, ratios.back(),
                    d.ok && b.ok ? "" : "  (incomplete stream)");
    }
    const double addedMedian = MachineLoad::percentile(added, 50);
    const double ratioMedian = MachineLoad::percentile(ratios, 50);
    std::printf(
        "goal (TTFT added <= 5 ms, total ratio <= 1.02, medians; TTFT added p50 %.2f ms, p95 %.2f ms over %d rounds; "
        "total ratio p50 %.4f over %d; %s): %s\n",
        addedMedian, MachineLoad::percentile(added, 95), rounds, ratioMedian, longRounds,
        MachineLoad::describe().c_str(), allOk && addedMedian <= 5 && ratioMedian <= 1.02 ? "met" : "NOT met");
    backend.kill();
    backend.waitForFinished(3000);
    return allOk ? 0 : 1;
}
