/*
 * Lays out the store notice as one zero-margin column of two wrapped labels and a middle-elided
 * file line. setInputs is the only path that fills them: it applies fonts and colours from the
 * text size and scheme, copies the notice's strings into the labels and the accessibility fields,
 * and shows the widget only while a notice is present.
 */
#include "floating_panel/SessionStoreNoticeView.h"

#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "ui_kit/MiddleElidedText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QLabel* makeWrappedLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text, so a cause or path that happens to contain markup is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A wrapped label asks for the height of its text at the width it gets, never for more width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    return label;
}

}  // namespace

SessionStoreNoticeView::SessionStoreNoticeView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sessionStoreNotice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = makeWrappedLabel(QStringLiteral("sessionStoreNoticeTitle"), this);
    column->addWidget(m_title);
    column->addSpacing(titleGap);
    m_cause = makeWrappedLabel(QStringLiteral("sessionStoreNoticeCause"), this);
    column->addWidget(m_cause);
    column->addSpacing(placeGap);
    m_place = new MiddleElidedText(this);
    m_place->setObjectName(QStringLiteral("sessionStoreNoticePlace"));
    column->addWidget(m_place);
    // Stays hidden until setInputs receives a notice.
    setVisible(false);
}

void SessionStoreNoticeView::setInputs(const Inputs& inputs) {
    // Inputs compare member by member, notice included, so repeating the same notice, size and
    // scheme changes nothing.
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    const ColorScheme scheme = inputs.colorScheme;
    m_title->setFont(AppFont::systemFont(inputs.textSize, QFont::DemiBold));
    m_cause->setFont(AppFont::systemFont(inputs.textSize));
    m_place->setFont(AppFont::systemFont(inputs.textSize));
    // The title and the cause take the notice's colour; the file's line is quieter.
    QPalette texts = palette();
    texts.setColor(QPalette::WindowText, AppPalette::primaryText().resolve(scheme));
    setPalette(texts);
    texts.setColor(QPalette::WindowText, AppPalette::secondaryText().resolve(scheme));
    m_place->setPalette(texts);

    // With no notice every label is cleared to empty text, so a hidden notice keeps no stale
    // strings.
    const SessionStoreNotice notice = inputs.notice.value_or(SessionStoreNotice{});
    m_title->setText(notice.title);
    m_cause->setText(notice.cause);
    m_place->setText(notice.place, notice.path);
    m_place->setCopyActionText(notice.copy);
    setAccessibleName(notice.title);
    setAccessibleDescription(notice.cause);
    setVisible(inputs.notice.has_value());
    // The wrapped labels' heights depend on the new text and font, so the enclosing list must lay
    // out again.
    updateGeometry();
}
