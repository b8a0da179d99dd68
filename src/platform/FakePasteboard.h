#pragma once

#include "platform/Pasteboard.h"

// A clipboard in memory. `copyFromOtherApplication` stands for a copy made elsewhere.
class FakePasteboard : public Pasteboard {
public:
    qint64 changeCount() override { return count; }
    std::optional<QString> plainText() override { return text; }
    qint64 writePlainText(const QString& value) override {
        text = value;
        return ++count;
    }

    // Another application puts this on the clipboard (none: something that is not text).
    void copyFromOtherApplication(const std::optional<QString>& value) {
        text = value;
        ++count;
    }

    qint64 count = 0;
    std::optional<QString> text;
};
