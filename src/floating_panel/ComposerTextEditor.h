#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <functional>

class QKeyEvent;

// The composer's multi-line text field. Every key press is shown to the composer's hooks
// before the field acts on it: Return without Shift, Ctrl, Alt or Super submits; the paste
// and zoom hooks come next; only then does the field edit. An input method's composition
// stays in the preedit area (never in the document) and reaches the text only when it is
// committed, so a composing Return never submits.
class ComposerTextEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    // What the composer sets on every update; `setInputs` leaves the field alone when equal.
    struct Inputs {
        double fontSize = 16;
        double insetY = 9;
        bool isScrollEnabled = false;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    // The composer's hooks; each may be empty.
    struct Hooks {
        std::function<void()> onSubmit;
        std::function<bool(const QKeyEvent&)> onZoomShortcut;
        std::function<bool(const QKeyEvent&)> onPasteShortcut;
        std::function<void(const QKeyEvent&)> onKeyDown;
        std::function<void(bool)> onMarkedTextChange;
    };

    explicit ComposerTextEditor(QWidget* parent = nullptr);
    ~ComposerTextEditor() override;

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // Shows the question text unless an input method is composing (the text then waits
    // until the composition ends). An equal text leaves the document, caret and undo alone.
    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    // Whether the input method shows a composition (preedit) right now.
    bool hasMarkedText() const { return !m_preedit.isEmpty(); }
    QString markedText() const { return m_preedit; }

    // Takes the keyboard focus when it is in a window and not focused yet; never gives it away.
    void takeFocus();

    // Return without Shift, Ctrl, Alt and Super and without a composition; keypad Enter never.
    bool shouldSubmitOnReturn(const QKeyEvent& event) const;

Q_SIGNALS:
    // The user changed the text (typing, pasting, committing a composition).
    void textEdited(const QString& text);
    void focusChanged(bool focused);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onDocumentChanged();
    void applyScrolling();
    void reportMarkedText();
    static bool carriesFilesOrImages(const QMimeData* data);

    Inputs m_inputs;
    bool m_inputsApplied = false;
    Hooks m_hooks;
    QString m_preedit;
    bool m_isSynchronizingText = false;
    // Return was pressed during a composition: the commit that ends it loses a trailing
    // line break it brings itself (the user's own characters stay).
    bool m_trimBreakOfNextCommit = false;
};
