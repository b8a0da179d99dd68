#include "floating_panel/ComposerTextEditor.h"

#include "config/AppFont.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace {

constexpr Qt::KeyboardModifiers blockingModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isLineBreakKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

// Tab types a tab here, so Ctrl+Tab and Ctrl+Shift+Tab leave the field, as they leave a
// multi-line field elsewhere on the desktop. 1 forward, -1 back, 0 not such a key.
int focusLeavingDirection(const QKeyEvent& event) {
    if (!(event.modifiers() & Qt::ControlModifier) || (event.modifiers() & (Qt::AltModifier | Qt::MetaModifier)))
        return 0;
    if (event.key() == Qt::Key_Backtab || (event.key() == Qt::Key_Tab && (event.modifiers() & Qt::ShiftModifier)))
        return -1;
    return event.key() == Qt::Key_Tab ? 1 : 0;
}

}  // namespace

ComposerTextEditor::ComposerTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composerTextEditor"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    setAttribute(Qt::WA_InputMethodEnabled);
    // The placeholder behind the field stays visible: nothing here paints a background.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    document()->setDocumentMargin(0);
    verticalScrollBar()->setAttribute(Qt::WA_MacMiniSize);
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerTextEditor::onDocumentChanged);
    m_isSynchronizingText = true;
    setInputs(m_inputs);
    m_isSynchronizingText = false;
    applyScrolling();
}

ComposerTextEditor::~ComposerTextEditor() {
    // The base classes tear the document down after this part is gone: their change
    // signals must not reach this object's slots or the owner's hooks any more.
    QObject::disconnect(this, nullptr, this, nullptr);
    m_hooks = {};
}

void ComposerTextEditor::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs && m_inputsApplied)
        return;
    m_inputsApplied = true;
    m_inputs = inputs;
    setFont(AppFont::systemFont(inputs.fontSize));
    const int inset = qRound(inputs.insetY);
    setViewportMargins(0, inset, 0, inset);
    applyScrolling();
}

void ComposerTextEditor::applyScrolling() {
    setVerticalScrollBarPolicy(m_inputs.isScrollEnabled ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (m_inputs.isScrollEnabled)
        ensureCursorVisible();
    else
        verticalScrollBar()->setValue(0);  // the text sits at the top
}

void ComposerTextEditor::setText(const QString& text) {
    const QString current = toPlainText();
    if (hasMarkedText() || current == text)
        return;
    m_isSynchronizingText = true;
    // Only what differs is replaced: the question typed in the other presentation's composer
    // arrives here a character at a time, and a screen reader is told of that character, not of
    // the whole question again.
    const qsizetype shortest = std::min(current.size(), text.size());
    qsizetype prefix =
        std::mismatch(current.cbegin(), current.cbegin() + shortest, text.cbegin()).first - current.cbegin();
    qsizetype suffix = 0;
    while (suffix < shortest - prefix && current.at(current.size() - 1 - suffix) == text.at(text.size() - 1 - suffix))
        ++suffix;
    // A character of two UTF-16 units is replaced whole.
    if (prefix > 0 && current.at(prefix - 1).isHighSurrogate())
        --prefix;
    if (suffix > 0 && current.at(current.size() - suffix).isLowSurrogate())
        --suffix;
    QTextCursor cursor(document());
    cursor.setPosition(int(prefix));
    cursor.setPosition(int(current.size() - suffix), QTextCursor::KeepAnchor);
    cursor.insertText(text.mid(prefix, text.size() - prefix - suffix));
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    m_isSynchronizingText = false;
    applyScrolling();
}

void ComposerTextEditor::takeFocus() {
    if (!window() || !isVisible() || hasFocus())
        return;
    setFocus(Qt::OtherFocusReason);
}

bool ComposerTextEditor::shouldSubmitOnReturn(const QKeyEvent& event) const {
    if (hasMarkedText())
        return false;
    // Keypad Enter also carries "\r" on X11, so the key, not the text, decides.
    if (event.key() != Qt::Key_Return)
        return false;
    return !(event.modifiers() & blockingModifiers);
}

void ComposerTextEditor::keyPressEvent(QKeyEvent* event) {
    if (m_hooks.onKeyDown)
        m_hooks.onKeyDown(*event);
    if (isLineBreakKey(*event) && hasMarkedText())
        m_trimBreakOfNextCommit = true;
    if (const int direction = focusLeavingDirection(*event); direction != 0 && !hasMarkedText()) {
        event->accept();
        // The editor's own override refuses to move the focus while it takes tabs.
        QWidget::focusNextPrevChild(direction > 0);
        return;
    }
    if (shouldSubmitOnReturn(*event)) {
        event->accept();
        if (m_hooks.onSubmit)
            m_hooks.onSubmit();
        return;
    }
    if (m_hooks.onPasteShortcut && m_hooks.onPasteShortcut(*event)) {
        event->accept();
        return;
    }
    if (m_hooks.onZoomShortcut && m_hooks.onZoomShortcut(*event)) {
        event->accept();
        return;
    }
    // A line break during a composition belongs to the input method, which ends the
    // composition itself; the document never gets a break in front of the preedit.
    if (isLineBreakKey(*event) && hasMarkedText()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
    reportMarkedText();
}

void ComposerTextEditor::inputMethodEvent(QInputMethodEvent* event) {
    const bool wasComposing = hasMarkedText();
    m_preedit = event->preeditString();
    QString commit = event->commitString();
    if (m_trimBreakOfNextCommit && !commit.isEmpty() && (commit.endsWith(u'\n') || commit.endsWith(u'\r'))) {
        // Only the break this commit brings goes; a break the user typed earlier stays.
        commit.chop(1);
        QInputMethodEvent trimmed(event->preeditString(), event->attributes());
        trimmed.setCommitString(commit, event->replacementStart(), event->replacementLength());
        QPlainTextEdit::inputMethodEvent(&trimmed);
        event->accept();
    } else {
        QPlainTextEdit::inputMethodEvent(event);
    }
    if (!hasMarkedText()) {
        m_trimBreakOfNextCommit = false;
        if (wasComposing && !m_isSynchronizingText)
            Q_EMIT textEdited(toPlainText());
    }
    reportMarkedText();
}

void ComposerTextEditor::onDocumentChanged() {
    if (m_isSynchronizingText)
        return;
    if (hasMarkedText()) {
        if (m_hooks.onMarkedTextChange)
            m_hooks.onMarkedTextChange(true);
        return;
    }
    Q_EMIT textEdited(toPlainText());
    reportMarkedText();
}

void ComposerTextEditor::reportMarkedText() {
    if (m_hooks.onMarkedTextChange)
        m_hooks.onMarkedTextChange(hasMarkedText());
}

void ComposerTextEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    Q_EMIT focusChanged(true);
}

void ComposerTextEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    Q_EMIT focusChanged(false);
    if (m_hooks.onMarkedTextChange)
        m_hooks.onMarkedTextChange(false);
}

bool ComposerTextEditor::carriesFilesOrImages(const QMimeData* data) {
    if (!data)
        return false;
    if (data->hasImage())
        return true;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return true;
    return false;
}

// Files and images belong to the chat column's drop target; plain text still drops here.
void ComposerTextEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (carriesFilesOrImages(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ComposerTextEditor::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFilesOrImages(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ComposerTextEditor::dropEvent(QDropEvent* event) {
    if (carriesFilesOrImages(event->mimeData())) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}
