#pragma once

#include <QLabel>

// One line of plain text cut in the middle when it is wider than the label, so that its start
// and its end (a file's folder and name) stay in view. The whole text is the tooltip; the text
// can be selected with the mouse, and copying it, by the keys or the context menu, copies the
// whole of what it stands for (a path) however little of it is shown or selected.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);

    // `text` is what the line says; `copied`, what copying it gives (the text when empty).
    void setFullText(const QString& text, const QString& copied = {});
    QString fullText() const { return m_fullText; }
    QString copiedText() const { return m_copied.isEmpty() ? m_fullText : m_copied; }
    void copy() const;

    // Any width down to a few letters: the text is cut to fit, never the layout widened.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void elide();
    int lineHeight() const;

    QString m_fullText;
    QString m_copied;
};
