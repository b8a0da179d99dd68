#pragma once

#include "platform/KeystrokeInjector.h"

#include <QList>

// Counts the pastes it was asked to type, with their chords; `refuse` stands for a desktop that
// sends none.
class FakeKeystrokeInjector : public KeystrokeInjector {
public:
    bool postPasteChord(PasteKeys::Chord chord) override {
        if (refuse)
            return false;
        ++pastes;
        chords.append(chord);
        return true;
    }

    void prepareAsync(Completion ready) override {
        ++preparations;
        ready(!refuse);
    }

    int pastes = 0;
    QList<PasteKeys::Chord> chords;
    int preparations = 0;
    bool refuse = false;
};
