#pragma once

#include <QWidget>

// One line of text cut in the middle when it is too long, so that its start and its end (a
// file's folder and name, an id's ends) stay in view; the whole text is its tooltip. It is one
// token: a click selects all of it, and copying (the keys or the menu) copies the whole of what
// it stands for, however little of it shows. Drawn in the palette's window-text colour.
class MiddleElidedText : public QWidget {
    Q_OBJECT

public:
    explicit MiddleElidedText(QWidget* parent = nullptr);
    QString text() const { return m_text; }
    // `text` is what the line says; `copied`, what copying it gives (the text when empty).
    void setText(const QString& text, const QString& copied = {});
    QString copiedText() const { return m_copied.isEmpty() ? m_text : m_copied; }
    QString displayedText() const;
    bool isSelected() const { return m_selected; }
    void copy() const;
    // The context menu's copy item.
    void setCopyActionText(const QString& text) { m_copyText = text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The line's height as drawn: letters the font lacks (Chinese, Japanese) come from a taller one.
    int lineHeight() const;

    QString m_text;
    QString m_copied;
    QString m_copyText;
    bool m_selected = false;
};
