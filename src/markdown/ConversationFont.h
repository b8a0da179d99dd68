#pragma once

#include <QFont>

// A font of conversation text by description: the system font or the
// system's monospaced font at a size in points (one point is one logical
// pixel, see AppFont), with a weight and an italic
// flag. Styled text keeps the description; QFont is made when it is needed.
// Needs a QGuiApplication.
struct ConversationFont {
    enum class Family { system, monospace };

    Family family = Family::system;
    qreal pointSize = 0;
    int weight = QFont::Normal;
    bool italic = false;

    static ConversationFont system(qreal pointSize, int weight = QFont::Normal) {
        return {Family::system, pointSize, weight, false};
    }
    static ConversationFont monospace(qreal pointSize) { return {Family::monospace, pointSize, QFont::Normal, false}; }

    // The same font with the bold trait, or with the italic trait.
    ConversationFont bold() const { return {family, pointSize, QFont::Bold, italic}; }
    ConversationFont italicized() const { return {family, pointSize, weight, true}; }

    QFont toFont() const;

    friend bool operator==(const ConversationFont&, const ConversationFont&) = default;
};
