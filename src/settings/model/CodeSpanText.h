#pragma once

#include "settings/model/ColorSchemeAware.h"
#include "settings/model/SchemeLabel.h"

#include <QTextEdit>

// A read-only message of a few lines, wrapping like a label, in which a Markdown code span (a
// command between backticks) shows as code: in the monospace font, without its backticks and
// never broken inside. The text selects with the mouse and copies as it would be typed.
class CodeSpanText : public QTextEdit, public ColorSchemeAware {
    Q_OBJECT

public:
    CodeSpanText(const QFont& font, SchemeLabel::Role role, QWidget* parent = nullptr);

    // The text as given, backticks and all.
    QString text() const { return m_text; }
    void setText(const QString& text);
    // The text as shown and as copied: each code span's content in its place.
    QString shownText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text's parts: the runs outside code spans and the contents of the spans, in order.
    struct Part {
        QString text;
        bool isCode = false;
        friend bool operator==(const Part&, const Part&) = default;
    };
    static QList<Part> parts(const QString& text);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;
    void colorSchemeChanged() override;

private:
    QString m_text;
    SchemeLabel::Role m_role;
};
