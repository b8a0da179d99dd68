#pragma once

#include "platform/Pasteboard.h"

#include <QTimer>

// A clipboard in memory. `copyFromOtherApplication` stands for a copy made elsewhere.
class FakePasteboard : public Pasteboard {
public:
    qint64 changeCount() override { return count; }
    std::optional<QString> plainText() override { return text; }
    qint64 writePlainText(const QString& value) override {
        text = value;
        secret = false;
        return ++count;
    }

    void writePrimarySelection(const QString& value) override { primary = value; }

    bool isMarkedSecret() override { return secret; }

    // With `readsLater`, a read takes what is on the clipboard now and hands it over on a later
    // turn of the event loop, as a read made off the GUI thread does.
    void readText(QObject* receiver, std::function<void(PasteboardTextRead)> done) override {
        if (!readsLater) {
            Pasteboard::readText(receiver, std::move(done));
            return;
        }
        PasteboardTextRead read;
        read.markedSecret = secret;
        if (!secret)
            read.text = text;
        QTimer::singleShot(0, receiver, [read = std::move(read), done = std::move(done)] { done(read); });
    }

    // Another application puts this on the clipboard (none: something that is not text);
    // `markedSecret` as a password manager marks a copied password.
    void copyFromOtherApplication(const std::optional<QString>& value, bool markedSecret = false) {
        text = value;
        secret = markedSecret;
        ++count;
    }

    qint64 count = 0;
    std::optional<QString> text;
    std::optional<QString> primary;
    bool secret = false;
    bool readsLater = false;
};
