#pragma once

#include "config/ColorScheme.h"

#include <QWidget>

class QLabel;
class SmallSpinner;

// The screen shown while the stored sign-in is restored: a turning indicator and one line of
// text, centred on the window's surface, and below it a second line while the restore waits
// for something the user must do (unlock the keyring). No control, no timer of its own.
class LaunchingView : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        QString waitText;  // the second line; none when empty
        bool operator==(const Inputs&) const = default;
    };

    static inline const QString text = QStringLiteral("正在恢复登录状态…");

    explicit LaunchingView(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    QLabel* label() const { return m_label; }
    QLabel* waitLabel() const { return m_waitLabel; }
    SmallSpinner* spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    Inputs m_inputs;
    QLabel* m_label = nullptr;
    QLabel* m_waitLabel = nullptr;
    SmallSpinner* m_spinner = nullptr;
};
