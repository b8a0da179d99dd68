#pragma once

#include "config/ColorScheme.h"
#include "floating_panel/SessionStoreNotice.h"

#include <QWidget>

#include <optional>

class MiddleElidedText;
class QLabel;

// The notice of a chat history that cannot be read or saved, as the app's notices are laid out:
// the title in a heavier weight, the cause below it, both wrapped to the width, then the file on
// one line cut in the middle (the whole path in its tooltip, selectable and copied whole). Both
// history lists show it; they give it its padding. Hidden while there is no notice.
class SessionStoreNoticeView : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::optional<SessionStoreNotice> notice;
        qreal textSize = 14;  // the size of the list's own small texts
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    // Between the title and the cause, and between the cause and the file.
    static constexpr int titleGap = 2;
    static constexpr int placeGap = 6;

    explicit SessionStoreNoticeView(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* causeLabel() const { return m_cause; }
    MiddleElidedText* placeLabel() const { return m_place; }

private:
    Inputs m_inputs;
    QLabel* m_title = nullptr;
    QLabel* m_cause = nullptr;
    MiddleElidedText* m_place = nullptr;
};
