#pragma once

#include "platform/KeystrokeInjector.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <utility>

// Counts the pastes it was asked to type, with their chords; `refuse` stands for a desktop that
// sends none, setAskingUser for a desktop whose dialog asks the user for the keys.
class FakeKeystrokeInjector : public KeystrokeInjector {
public:
    bool postPasteKeys(const PasteKeys& keys) override {
        if (refuse)
            return false;
        ++pastes;
        chords.append(keys.chord);
        sent.append(keys);
        return true;
    }

    void prepareAsync(Completion ready) override {
        ++preparations;
        ready(!refuse);
    }

    bool isAskingUser() const override { return m_asking; }
    void watchAskingUser(QObject* context, std::function<void(bool asking)> changed) override {
        m_watchers.append({context, std::move(changed)});
    }
    // The desktop's dialog opens or closes.
    void setAskingUser(bool asking) {
        if (asking == m_asking)
            return;
        m_asking = asking;
        for (const auto& [context, changed] : std::as_const(m_watchers))
            if (context)
                changed(asking);
    }

    int pastes = 0;
    QList<PasteKeys::Chord> chords;
    QList<PasteKeys> sent;
    int preparations = 0;
    bool refuse = false;

private:
    bool m_asking = false;
    QList<std::pair<QPointer<QObject>, std::function<void(bool)>>> m_watchers;
};
