#include "FakeProviders.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

// The model behind the test gateways: a fake OpenAI-compatible server on a free
// loopback port, run as its own process for as long as the gateways run. Writes
// its port into the file named by its one argument once it listens.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port file>\n", argv[0]);
        return 2;
    }
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    provider.setScript({.text = {QStringLiteral("Hello from the fake model.")}});
    if (!provider.start()) {
        std::fprintf(stderr, "openclaw_fake_model: cannot listen\n");
        return 1;
    }
    QSaveFile portFile(QString::fromLocal8Bit(argv[1]));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(provider.server().port())) < 0 ||
        !portFile.commit()) {
        std::fprintf(stderr, "openclaw_fake_model: cannot write the port file\n");
        return 1;
    }
    return app.exec();
}
