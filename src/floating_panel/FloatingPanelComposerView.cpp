#include "floating_panel/FloatingPanelComposerView.h"

#include "chat/ChatPresentationStore.h"
#include "config/AppConfigStore.h"
#include "config/AppFont.h"
#include "config/AppPalette.h"
#include "config/LocalizationManager.h"
#include "config/OpenClawAgent.h"
#include "config/OperationSettingsStore.h"
#include "conversation/PanelState.h"
#include "conversation_view/AttachmentChip.h"
#include "conversation_view/FloatingPanelRemoveButton.h"
#include "floating_panel/ComposerControlButton.h"
#include "floating_panel/ComposerFileDialog.h"
#include "floating_panel/ComposerSendButton.h"
#include "floating_panel/ComposerTargetMenu.h"
#include "floating_panel/ComposerTextEditor.h"
#include "floating_panel/FloatingPanelDropImport.h"
#include "floating_panel/ModelSettingsNavigation.h"
#include "openclaw/OpenClawClient.h"
#include "platform/core/SettingsStore.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"
#include "ui_kit/TextPreview.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

QFont composerFont(double size, QFont::Weight weight = QFont::Normal) {
    return AppFont::systemFont(size, weight);
}

QColor white(double alpha) {
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}
QColor byScheme(ColorScheme scheme, const QColor& dark, const QColor& light) {
    return scheme == ColorScheme::dark ? dark : light;
}

// The toolkit's orange and gray of the configure-AI banner.
const QColor orange = QColor::fromRgbF(1.0f, 0.58f, 0.0f);
const QColor gray = QColor::fromRgbF(0.56f, 0.56f, 0.58f);

// The rounded card around quote, chips, editor and controls; dashed amber while a drag hovers.
class ComposerCard : public QWidget {
public:
    using QWidget::QWidget;
    ColorScheme scheme = ColorScheme::light;
    bool dropTargeted = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(shape, 16, 16);
        painter.fillPath(path, AppPalette::surfaceFill().resolve(scheme));
        QPen pen;
        if (dropTargeted) {
            QColor amber = AppPalette::brandAmber().resolve(scheme);
            amber.setAlphaF(0.92f);
            pen = QPen(amber, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            // Qt measures dashes in pen widths: 7 and 5 points at width 2.
            pen.setDashPattern({3.5, 2.5});
        } else {
            pen = QPen(AppPalette::strokeMedium().resolve(scheme), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        }
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(path);
    }
};

// A rounded box with a fill and a border, behind the quote and the notices.
class RoundedBox : public QWidget {
public:
    using QWidget::QWidget;
    double radius = 12;
    QColor fill;
    QColor border;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const double r = std::min(radius, height() / 2.0);
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
        painter.fillPath(path, fill);
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
};

// A plain-text label on a capsule (the banner pill and the drop hint). A text that wraps to
// more lines keeps the one-line capsule's round corners on a taller box.
class CapsuleLabel : public QLabel {
public:
    explicit CapsuleLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    QColor fill;
    QColor border;
    // The width of the row it stands in: a wrapping text takes it before it breaks a line.
    int rowWidth = 0;

    // A wrapping text asks for its one line, up to the row's width, and for the height of the
    // lines it takes at that width: the composer's height follows from it.
    QSize sizeHint() const override {
        if (!wordWrap() || rowWidth <= 0)
            return QLabel::sizeHint();
        const QMargins margins = contentsMargins();
        const int oneLine =
            qCeil(QFontMetricsF(font()).horizontalAdvance(text())) + margins.left() + margins.right() + 1;
        const int width = std::min(oneLine, rowWidth);
        return {width, heightForWidth(width)};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            const QMargins margins = contentsMargins();
            const qreal oneLine = fontMetrics().height() + margins.top() + margins.bottom();
            const qreal radius = std::min(box.height(), oneLine) / 2;
            path.addRoundedRect(box, radius, radius);
            painter.fillPath(path, fill);
            painter.setPen(QPen(border, 1));
            painter.drawPath(path);
        }
        QLabel::paintEvent(event);
    }
};

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace

FloatingPanelComposerView::EditorMetrics FloatingPanelComposerView::editorMetrics(double fontSize) {
    EditorMetrics metrics;
    metrics.minEditorHeight = std::max(fontSize + 14, 36.0);
    metrics.maxEditorHeight = metrics.minEditorHeight + 6 * (fontSize + 10);
    metrics.editorInsetY = std::max(std::floor((metrics.minEditorHeight - fontSize) * 0.5) - 1, 7.0);
    return metrics;
}

double FloatingPanelComposerView::measureComposerTextHeight(const QString& text, double width, double fontSize) {
    QString measured = text.isEmpty() ? QStringLiteral(" ") : text;
    if (measured.endsWith(u'\n') || measured.endsWith(u'\r'))
        measured += u' ';
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(composerFont(fontSize));
    document.setPlainText(measured);
    document.setTextWidth(width);
    const double height = std::ceil(document.size().height()) + 2;
    return std::max(fontSize + 10, height);
}

FloatingPanelComposerView::FloatingPanelComposerView(Stores stores, QWidget* parent)
    : QWidget(parent), m_stores(stores) {
    setObjectName(QStringLiteral("floatingPanelComposer"));
    m_filePicker = &ComposerFileDialog::open;

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(6);

    // Notices of the conversation core, centred above the card.
    m_bannerRow = new QWidget(this);
    auto* bannerLayout = new QHBoxLayout(m_bannerRow);
    bannerLayout->setContentsMargins(0, 0, 0, 0);
    bannerLayout->setSpacing(0);
    auto* pill = new CapsuleLabel(m_bannerRow);
    m_bannerPill = pill;
    m_bannerPill->setObjectName(QStringLiteral("composerBannerPill"));
    m_bannerPill->setContentsMargins(12, 7, 12, 7);
    // A long notice (settings not on disk, a save that failed and why) wraps within the column
    // instead of running past its edge.
    m_bannerPill->setWordWrap(true);
    m_bannerPill->setAlignment(Qt::AlignCenter);
    bannerLayout->addStretch();
    bannerLayout->addWidget(m_bannerPill);
    bannerLayout->addStretch();
    m_layout->addWidget(m_bannerRow);

    m_configureBanner = new ComposerControlButton(this);
    m_configureBanner->setObjectName(QStringLiteral("configureAIBanner"));
    m_configureBanner->setTrailingSymbol(QStringLiteral("chevron.right"));
    connect(m_configureBanner, &QAbstractButton::clicked, this, [] { ModelSettingsNavigation::shared().post(); });
    connect(m_configureBanner, &ComposerControlButton::hoverChanged, this, [this] { updateControls(); });
    m_layout->addWidget(m_configureBanner);

    auto* card = new ComposerCard(this);
    m_card = card;
    m_card->setObjectName(QStringLiteral("composerCard"));
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(10, 10, 10, 10);
    cardLayout->setSpacing(0);
    m_layout->addWidget(m_card);

    // Quote card, with 8 below it.
    m_quoteCard = new QWidget(m_card);
    m_quoteCard->setObjectName(QStringLiteral("composerQuoteCard"));
    auto* quoteOuter = new QVBoxLayout(m_quoteCard);
    quoteOuter->setContentsMargins(0, 0, 0, 8);
    auto* quoteBox = new RoundedBox(m_quoteCard);
    m_quoteBox = quoteBox;
    quoteOuter->addWidget(quoteBox);
    auto* quoteRow = new QHBoxLayout(quoteBox);
    quoteRow->setContentsMargins(10, 10, 10, 10);
    quoteRow->setSpacing(8);
    auto* quoteTexts = new QVBoxLayout;
    quoteTexts->setSpacing(4);
    m_quoteLabel = new QLabel(quoteBox);
    m_quoteLabel->setTextFormat(Qt::PlainText);
    m_quoteText = new QLabel(quoteBox);
    m_quoteText->setObjectName(QStringLiteral("composerQuoteText"));
    m_quoteText->setTextFormat(Qt::PlainText);  // copied from another application: never markup
    m_quoteText->setWordWrap(true);
    m_quoteText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_quoteText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_quoteText->installEventFilter(this);
    quoteTexts->addWidget(m_quoteLabel);
    quoteTexts->addWidget(m_quoteText);
    quoteRow->addLayout(quoteTexts, 1);
    m_quoteRemove = new FloatingPanelRemoveButton(quoteBox);
    m_quoteRemove->setObjectName(QStringLiteral("composerQuoteRemove"));
    connect(m_quoteRemove, &QAbstractButton::clicked, this, &FloatingPanelComposerView::clearQuotedSelection);
    quoteRow->addWidget(m_quoteRemove, 0, Qt::AlignTop);
    cardLayout->addWidget(m_quoteCard);

    // Attachment chips.
    m_attachmentsScroll = new AttachmentRowScrollArea(m_card);
    m_attachmentsScroll->setObjectName(QStringLiteral("composerAttachmentsScroll"));
    m_attachmentsScroll->setWidgetResizable(false);
    // The row itself is no stop for the keyboard: its chips' remove buttons are.
    m_attachmentsScroll->setFocusPolicy(Qt::NoFocus);
    m_attachmentsRow = new QWidget;
    m_attachmentsRow->setObjectName(QStringLiteral("composerAttachmentsRow"));
    m_attachmentsRow->setAutoFillBackground(false);
    auto* chips = new QHBoxLayout(m_attachmentsRow);
    chips->setContentsMargins(0, 4, 4, 0);
    chips->setSpacing(8);
    chips->setSizeConstraint(QLayout::SetFixedSize);
    m_attachmentsScroll->setWidget(m_attachmentsRow);
    m_attachmentsRow->setAutoFillBackground(false);  // setWidget() turned it on
    cardLayout->addWidget(m_attachmentsScroll);

    // Editor host: the placeholder behind the editor.
    m_editorHost = new QWidget(m_card);
    m_editorHost->setObjectName(QStringLiteral("composerEditorHost"));
    m_placeholder = new QLabel(m_editorHost);
    m_placeholder->setObjectName(QStringLiteral("composerPlaceholder"));
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_editor = new ComposerTextEditor(m_editorHost);
    // The keyboard's mark around the editor's box, over the editor (whose text keeps clear of the
    // box's edges).
    auto* editorMark = new FocusMarkOverlay(m_editorHost);
    editorMark->setObjectName(QStringLiteral("composerEditorFocusMark"));
    editorMark->setTarget(m_editor);
    editorMark->setRadius(10);
    editorMark->hide();
    m_editorFocusMark = editorMark;
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);
    m_editorHost->installEventFilter(this);
    cardLayout->addWidget(m_editorHost);
    cardLayout->addSpacing(2);

    // Control row.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->setContentsMargins(0, 0, 0, 0);
    m_importButton = new ComposerControlButton(m_card);
    m_importButton->setObjectName(QStringLiteral("composerImportButton"));
    m_importButton->setLeadingSymbol(QStringLiteral("plus"));
    connect(m_importButton, &QAbstractButton::clicked, this, &FloatingPanelComposerView::importFiles);
    connect(m_importButton, &ComposerControlButton::hoverChanged, this, [this] { updateControls(); });
    m_targetTrigger = new ComposerControlButton(m_card);
    m_targetTrigger->setObjectName(QStringLiteral("composerTargetTrigger"));
    m_targetTrigger->setTrailingSymbol(QStringLiteral("chevron.down"));
    connect(m_targetTrigger, &QAbstractButton::clicked, this,
            [this] { setModelMenuPresented(!m_isModelMenuPresented); });
    m_configureButton = new ComposerControlButton(m_card);
    m_configureButton->setObjectName(QStringLiteral("configureAIButton"));
    m_configureButton->setTrailingSymbol(QStringLiteral("chevron.right"));
    connect(m_configureButton, &QAbstractButton::clicked, this, [] { ModelSettingsNavigation::shared().post(); });
    m_floatButton = new ComposerControlButton(m_card);
    m_floatButton->setObjectName(QStringLiteral("openFloatingWindowButton"));
    connect(m_floatButton, &QAbstractButton::clicked, this, [this] {
        if (!m_stores.chatPresentation.isDetached())
            m_stores.chatPresentation.setDetached(true);
    });
    m_sendButton = new ComposerSendButton(m_card);
    connect(m_sendButton, &QAbstractButton::clicked, this, &FloatingPanelComposerView::sendOrStop);
    controls->addWidget(m_importButton);
    controls->addWidget(m_targetTrigger);
    controls->addWidget(m_configureButton);
    controls->addStretch();
    controls->addWidget(m_floatButton);
    controls->addWidget(m_sendButton);
    cardLayout->addLayout(controls);

    auto* hint = new CapsuleLabel(m_card);
    m_dropHint = hint;
    m_dropHint->setObjectName(QStringLiteral("composerDropHint"));
    m_dropHint->setContentsMargins(14, 9, 14, 9);
    m_dropHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropHint->hide();
    m_card->installEventFilter(this);

    // The editor's hooks.
    ComposerTextEditor::Hooks hooks;
    hooks.onSubmit = [this] { submit(); };
    // Only the active window's composer zooms, as only its surface takes keys.
    hooks.onZoomShortcut = [this](const QKeyEvent& event) {
        return isActiveWindow() && m_stores.state.handleFontSizeShortcut(event);
    };
    hooks.onPasteShortcut = [this](const QKeyEvent& event) { return handleComposerPasteShortcut(event); };
    hooks.onKeyDown = [this](const QKeyEvent& event) { noteComposerKeyDown(event); };
    hooks.onMarkedTextChange = [this](bool marked) { handleComposerMarkedTextChange(marked); };
    m_editor->setHooks(hooks);
    connect(m_editor, &ComposerTextEditor::textEdited, this,
            [this](const QString& text) { m_stores.state.setQuestionInput(text); });
    connect(m_editor, &ComposerTextEditor::focusChanged, this, &FloatingPanelComposerView::setComposerFocused);

    // What redraws the composer.
    PanelState& state = m_stores.state;
    connect(&state, &PanelState::questionInputChanged, this, [this] {
        m_editor->setText(m_stores.state.questionInput());
        scheduleComposerDraftRefresh(false);
        updateEditor();
        updateControls();
    });
    connect(&state, &PanelState::attachmentsChanged, this, [this] {
        rebuildAttachments();
        updateControls();
    });
    connect(&state, &PanelState::currentSelectionChanged, this, [this] {
        rebuildQuote();
        updateControls();
    });
    connect(&state, &PanelState::uiFontSizeChanged, this, &FloatingPanelComposerView::rebuild);
    connect(&state, &PanelState::pendingReplyIDsChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&state, &PanelState::canSendChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&state, &PanelState::composerTransientBannerTextChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&m_stores.configStore.settingsStore(), &SettingsStore::unwrittenChangesChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&state, &PanelState::composerFocusTokenChanged, this, [this] {
        // A window not yet active is told at once that the editor is where its keyboard goes. A
        // panel just shown can be activated by the window manager, with the user's first key
        // right behind, before the next turn; the activation hands the keyboard to the window's
        // focus widget (else to its first control), and the key goes there.
        if (answersFocusRequests() && m_editor->isVisible() && !m_editor->window()->isActiveWindow())
            m_editor->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(0, this, [this] {
            // Both presentations hear every request; only the one shown takes it, or the
            // hidden one would pull its window to the front and the keys after it.
            if (!answersFocusRequests())
                return;
            setComposerFocused(true);
            focusComposer(true, 0);
        });
    });
    AppConfigStore& config = m_stores.configStore;
    connect(&config, &AppConfigStore::selectedChatTargetIDChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&config, &AppConfigStore::providerConfigsChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&config, &AppConfigStore::providerAPIKeysChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&config, &AppConfigStore::agentConfigsChanged, this, &FloatingPanelComposerView::updateControls);
    connect(&config, &AppConfigStore::availableChatTargetOrderChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&m_stores.chatPresentation, &ChatPresentationStore::isDetachedChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&m_stores.operationSettings, &OperationSettingsStore::shortcutTextChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&m_stores.operationSettings, &OperationSettingsStore::shortcutOnlyOverX11WindowsChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&m_stores.operationSettings, &OperationSettingsStore::shortcutWaitingForDesktopChanged, this,
            &FloatingPanelComposerView::updateControls);
    connect(&m_stores.operationSettings, &OperationSettingsStore::autoQuoteSelectionEnabledChanged, this,
            &FloatingPanelComposerView::rebuild);
    connect(&m_stores.localization, &LocalizationManager::languageChanged, this, &FloatingPanelComposerView::rebuild);

    m_editor->setText(state.questionInput());
    rebuild();
}

FloatingPanelComposerView::~FloatingPanelComposerView() {
    // The running draft refresh ends with the view.
    ++m_draftRefreshGeneration;
    // The editor outlives this part of the object (children go with the base class) and may
    // still lose the focus on its way out: nothing of it may call back in here.
    m_editor->setHooks({});
    m_editor->removeEventFilter(this);
    m_editor->viewport()->removeEventFilter(this);
    disconnect(m_editor, nullptr, this, nullptr);
    if (m_targetMenu)
        delete m_targetMenu.data();
}

void FloatingPanelComposerView::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    rebuild();
}

void FloatingPanelComposerView::rebuild() {
    const int inset = qRound(m_inputs.horizontalInset);
    m_layout->setContentsMargins(inset, 0, inset, 10);
    rebuildQuote();
    rebuildAttachments();
    updateEditor();
    updateControls();
}

// --- Derived values

bool FloatingPanelComposerView::hasPendingReply() const {
    return !m_stores.state.pendingReplyIDs().isEmpty();
}

bool FloatingPanelComposerView::hasConfiguredTarget() const {
    const AppConfigStore& config = m_stores.configStore;
    const QString selected = config.selectedChatTargetID();
    if (selected == OpenClawAgent::localID || selected == OpenClawAgent::cloudID) {
        // An agent counts only while it is an available target: an agent without a linked
        // gateway would take the question and answer with an error.
        for (const ChatTargetItem& item : config.availableChatTargets())
            if (item.id == selected)
                return true;
        return false;
    }
    if (config.selectedModelConfig())
        return true;
    // A key the keyring holds back: sending stays possible and tells the user about the keyring.
    const std::optional<ModelTarget> target = config.modelTarget(selected);
    return target && config.isAPIKeyUnreadable(target->providerID);
}

bool FloatingPanelComposerView::canSubmit() const {
    return m_stores.state.canSend() && hasConfiguredTarget() && !hasPendingReply();
}

double FloatingPanelComposerView::editorHeight() const {
    const double fs = m_stores.state.uiFontSize();
    const EditorMetrics metrics = editorMetrics(fs);
    const double measureWidth = std::max(m_inputs.contentWidth - 64, 220.0);
    const double content =
        measureComposerTextHeight(m_stores.state.questionInput(), measureWidth, fs) + 2 * metrics.editorInsetY;
    return std::min(std::max(content, metrics.minEditorHeight), metrics.maxEditorHeight);
}

bool FloatingPanelComposerView::editorScrolls() const {
    const double fs = m_stores.state.uiFontSize();
    const EditorMetrics metrics = editorMetrics(fs);
    const double measureWidth = std::max(m_inputs.contentWidth - 64, 220.0);
    const double content =
        measureComposerTextHeight(m_stores.state.questionInput(), measureWidth, fs) + 2 * metrics.editorInsetY;
    return content > metrics.maxEditorHeight + 0.5;
}

bool FloatingPanelComposerView::isPlaceholderShown() const {
    return m_stores.state.questionInput().isEmpty() && !m_hasComposerDraftInput && !m_composerMarkedTextActive;
}

QRect FloatingPanelComposerView::cardGeometry() const {
    return m_card->geometry();
}

// --- Building

void FloatingPanelComposerView::updateEditor() {
    const double fs = m_stores.state.uiFontSize();
    const EditorMetrics metrics = editorMetrics(fs);
    ComposerTextEditor::Inputs inputs;
    inputs.fontSize = fs;
    inputs.insetY = metrics.editorInsetY;
    inputs.isScrollEnabled = editorScrolls();
    m_editor->setInputs(inputs);
    const int height = qRound(editorHeight());
    m_editorHost->setFixedHeight(height);
    m_editor->setGeometry(6, 0, std::max(0, m_editorHost->width() - 12), height);
    m_editorFocusMark->setGeometry(0, 0, m_editorHost->width(), height);
    m_placeholder->setFont(composerFont(fs));
    m_placeholder->setText(m_stores.localization.localized(QStringLiteral("composer.placeholder")));
    setTextColor(m_placeholder, AppPalette::secondaryText().resolve(m_inputs.colorScheme));
    setTextColor(m_editor, AppPalette::primaryText().resolve(m_inputs.colorScheme));
    m_placeholder->adjustSize();
    m_placeholder->move(8, qRound(metrics.editorInsetY));
    updatePlaceholder();
}

void FloatingPanelComposerView::updatePlaceholder() {
    m_placeholder->setVisible(isPlaceholderShown());
}

void FloatingPanelComposerView::updateControls() {
    const ColorScheme scheme = m_inputs.colorScheme;
    const LocalizationManager& texts = m_stores.localization;
    AppConfigStore& config = m_stores.configStore;
    const QList<ChatTargetItem> targets = config.availableChatTargets();
    const bool pending = hasPendingReply();
    const bool configured = hasConfiguredTarget();
    const bool submit = canSubmit();
    auto* card = static_cast<ComposerCard*>(m_card);
    card->scheme = scheme;
    card->dropTargeted = m_inputs.isDropTargeted;
    card->update();

    // Banner pill: the core's notice, else that a change made here (the text size) is not on disk.
    std::optional<QString> banner = m_stores.state.composerTransientBannerText();
    if (!banner && m_stores.configStore.settingsStore().hasUnwrittenChanges())
        banner = m_stores.localization.localized(QStringLiteral("settings.writeFailed"));
    m_bannerRow->setVisible(banner.has_value());
    if (banner) {
        auto* pill = static_cast<CapsuleLabel*>(m_bannerPill);
        pill->setText(*banner);
        pill->setFont(composerFont(12, QFont::DemiBold));
        pill->rowWidth = int(std::floor(m_inputs.contentWidth));
        pill->updateGeometry();
        pill->fill = byScheme(scheme, white(0.08), black(0.05));
        pill->border = AppPalette::strokeStrong().resolve(scheme);
        setTextColor(pill, byScheme(scheme, white(0.94), QColor::fromRgbF(0.11f, 0.11f, 0.12f)));
    }

    // Configure-AI banner and button, or the target picker.
    const bool noTargets = targets.isEmpty();
    m_configureBanner->setVisible(noTargets);
    m_configureButton->setVisible(noTargets);
    m_targetTrigger->setVisible(!noTargets);
    {
        ComposerControlButton::Style style;
        style.height = 8 + 8 + 16;
        style.spacing = 4;
        style.radius = 10;
        style.fillsWidth = true;
        style.textColor = orange;
        QColor normal = gray;
        normal.setAlphaF(0.18f);
        QColor hovered = gray;
        hovered.setAlphaF(0.52f);
        style.fill = normal;
        style.hoverFill = hovered;
        m_configureBanner->setStyle(style);
        m_configureBanner->setLabel(texts.localized(QStringLiteral("composer.configAICTA")));
    }
    ComposerControlButton::Style pillButton;
    pillButton.textColor = AppPalette::primaryText().resolve(scheme);
    pillButton.fill = Qt::transparent;
    pillButton.hoverFill = AppPalette::hoverFill().resolve(scheme);
    pillButton.badgeText = AppPalette::secondaryText().resolve(scheme);
    pillButton.badgeFill = AppPalette::hoverFill().resolve(scheme);
    {
        ComposerControlButton::Style style = pillButton;
        style.spacing = 4;
        m_configureButton->setStyle(style);
        m_configureButton->setLabel(texts.localized(QStringLiteral("composer.configAI")));
    }
    {
        m_targetTrigger->setStyle(pillButton);
        const QString title = config.chatTargetTitle(config.selectedChatTargetID());
        m_targetTrigger->setLabel(title.isEmpty() ? QStringLiteral("未设置") : title);
        m_targetTrigger->setHighlighted(m_isModelMenuPresented);
    }
    {
        ComposerControlButton::Style style = pillButton;
        style.textColor = AppPalette::secondaryText().resolve(scheme);
        style.symbolPixelSize = 16;
        m_importButton->setStyle(style);
        m_importButton->setToolTip(texts.localized(QStringLiteral("composer.importFile")).toHtmlEscaped());
        m_importButton->setAccessibleName(texts.localized(QStringLiteral("composer.importFile")));
    }
    {
        const bool shows = m_inputs.presentationRole == ChatSurfacePresentationRole::embeddedHome &&
                           !m_stores.chatPresentation.isDetached();
        m_floatButton->setVisible(shows);
        m_floatButton->setStyle(pillButton);
        m_floatButton->setLabel(texts.localized(QStringLiteral("composer.quorviFloatTitle")));
        const QString key = m_stores.operationSettings.shortcutText();
        m_floatButton->setBadge(key);
        // Where the key works only over X11 windows, the button says so beside the key it shows
        // (and that the desktop is waited for, where it is).
        const QString where = !m_stores.operationSettings.isShortcutOnlyOverX11Windows() ? QString()
                              : m_stores.operationSettings.isShortcutWaitingForDesktop()
                                  ? texts.localized(QStringLiteral("quorvi.hotkey.waitingForDesktop")).arg(key)
                                  : texts.localized(QStringLiteral("quorvi.hotkey.x11WindowsOnly")).arg(key);
        const QString openFloat = texts.localized(QStringLiteral("composer.openFloat"));
        m_floatButton->setToolTip(
            (where.isEmpty() ? openFloat : openFloat + QLatin1Char('\n') + where).toHtmlEscaped());
        m_floatButton->setAccessibleDescription(where);
    }

    setAccessibleName(texts.localized(QStringLiteral("composer.regionA11y")));
    // The field is named by the hint it shows while empty.
    m_editor->setAccessibleName(texts.localized(QStringLiteral("composer.placeholder")));
    if (m_targetMenu)
        m_targetMenu->setAccessibleName(texts.localized(QStringLiteral("composer.targetsA11y")));

    // Send / stop.
    m_sendButton->setInputs({pending, pending || submit, scheme});
    const bool sendEnabled = pending || submit;
    if (!sendEnabled && m_sendButton->window()->focusWidget() == m_sendButton) {
        // The stop button pressed (or the reply ended) while it held the keyboard: the keys go on
        // in the editor, where the next question is typed, not wherever the window would pass the
        // focus of a button turned off. Marked when the keys brought it there.
        const bool byKeys = KeyboardFocus::lastInputWasKeyboard();
        m_editor->setFocus(Qt::OtherFocusReason);
        m_editorEnteredByKeys = byKeys;
        syncEditorFocusMark();
    }
    m_sendButton->setEnabled(sendEnabled);
    // Named again only when the name changes: every naming is an event a screen reader works through.
    const QString sendName =
        texts.localized(pending ? QStringLiteral("composer.stop") : QStringLiteral("composer.send"));
    if (m_sendButton->accessibleName() != sendName)
        m_sendButton->setAccessibleName(sendName);
    m_sendButton->setToolTip(!pending && !configured
                                 ? texts.localized(QStringLiteral("composer.pendingConfig")).toHtmlEscaped()
                                 : QString());

    // Drop hint.
    auto* hint = static_cast<CapsuleLabel*>(m_dropHint);
    hint->setVisible(m_inputs.isDropTargeted);
    if (m_inputs.isDropTargeted) {
        hint->setText(texts.localized(QStringLiteral("composer.dropHint")));
        hint->setFont(composerFont(12, QFont::DemiBold));
        hint->fill = black(0.58);
        hint->border = white(0.12);
        setTextColor(hint, Qt::white);
        hint->adjustSize();
        hint->move((m_card->width() - hint->width()) / 2, (m_card->height() - hint->height()) / 2);
        hint->raise();
    }

    if (m_targetMenu && m_isModelMenuPresented) {
        ComposerTargetMenu::Inputs menu;
        menu.items = targets;
        menu.selectedID = config.selectedChatTargetID();
        menu.hoveredID = m_hoveredModelProviderID;
        menu.colorScheme = scheme;
        menu.emptyText = texts.localized(QStringLiteral("composer.noEnabledTarget"));
        m_targetMenu->setInputs(menu);
    }
}

bool FloatingPanelComposerView::isQuoteShown() const {
    // A trimmed selection is never blank.
    return m_stores.operationSettings.autoQuoteSelectionEnabled() && m_stores.state.trimmedSelection().has_value();
}

QString FloatingPanelComposerView::quotePreview(const QString& selection) {
    // Four lines of the widest composer a screen gives hold far fewer characters than this, so
    // the card looks the same as with the whole text.
    return boundedTextPreview(selection, 4096, 4);
}

void FloatingPanelComposerView::rebuildQuote() {
    const bool shown = isQuoteShown();
    m_quoteCard->setVisible(shown);
    if (!shown)
        return;
    const ColorScheme scheme = m_inputs.colorScheme;
    const double fs = m_stores.state.uiFontSize();
    auto* box = static_cast<RoundedBox*>(m_quoteBox);
    box->radius = 12;
    box->fill = AppPalette::surfaceFill().resolve(scheme);
    box->border = AppPalette::strokeStrong().resolve(scheme);
    box->update();
    m_quoteLabel->setText(m_stores.localization.localized(QStringLiteral("composer.selectedText")));
    m_quoteLabel->setFont(composerFont(10, QFont::DemiBold));
    setTextColor(m_quoteLabel, AppPalette::secondaryText().resolve(scheme));
    // Shown as captured, blank lines included; at most 4 lines.
    const QFont font = composerFont(fs);
    m_quoteText->setFont(font);
    m_quoteText->setText(quotePreview(*m_stores.state.currentSelection()));
    fitQuoteText();
    setTextColor(m_quoteText, AppPalette::secondaryText().resolve(scheme));
    m_quoteRemove->setInputs({24, m_stores.localization.localized(QStringLiteral("composer.removeQuote")), scheme});
}

void FloatingPanelComposerView::rebuildAttachments() {
    const QList<ChatAttachment> attachments = m_stores.state.attachments();
    auto* layout = static_cast<QHBoxLayout*>(m_attachmentsRow->layout());
    const bool added = attachments.size() > layout->count();
    // Where the row stood: a chip removed from its middle leaves the row there (at most at its new
    // end), as the toolkit would otherwise move it back to its start while the row is made anew.
    const int keptOffset = m_attachmentsScroll->horizontalScrollBar()->value();
    m_attachmentsScroll->setVisible(!attachments.isEmpty());
    // The row is made anew on each change; each chip removes its own attachment by id, so a
    // chip made before another one went never removes a neighbour.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later: the click that removed an attachment may still be inside its chip.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const ChatAttachment& attachment : attachments) {
        auto* chip = new AttachmentChip(m_attachmentsRow);
        chip->setObjectName(QStringLiteral("composerAttachmentChip"));
        chip->setInputs({attachment, AttachmentChip::Size::composer, m_inputs.colorScheme});
        const QUuid id = attachment.id;
        QPointer<FloatingPanelComposerView> self(this);
        AttachmentChip::Actions actions;
        QPointer<AttachmentChip> guardedChip(chip);
        actions.onRemove = [self, id, guardedChip] {
            if (!self)
                return;
            // Removed from the keyboard: the focus goes on to the chip that takes this one's
            // place, else to the editor, never to wherever the toolkit passes it as the chip hides.
            const QWidget* focused = QApplication::focusWidget();
            const bool hadFocus = guardedChip && focused && guardedChip->isAncestorOf(focused);
            const QList<ChatAttachment> current = self->m_stores.state.attachments();
            for (int i = 0; i < current.size(); ++i) {
                if (current[i].id == id) {
                    self->m_stores.state.removeAttachment(i);
                    if (hadFocus)
                        self->focusAttachmentRemoval(i);
                    return;
                }
            }
        };
        actions.onImageTap = [self](const QImage& image) {
            if (self)
                Q_EMIT self->imagePreviewRequested(ImagePreviewItem::make(image));
        };
        chip->setActions(actions);
        layout->addWidget(chip);
        // Shown now: a child added to a row on screen would otherwise stay hidden until a later
        // turn, and the row would be measured without it (a chip row 4 high).
        chip->show();
    }
    m_attachmentsRow->adjustSize();
    m_attachmentsScroll->setFixedHeight(m_attachmentsRow->sizeHint().height());
    // A file just added is shown: the row ends with it. Again once the card has laid the row out,
    // which may change its visible width.
    if (added) {
        const auto reveal = [bar = m_attachmentsScroll->horizontalScrollBar()] { bar->setValue(bar->maximum()); };
        reveal();
        QTimer::singleShot(0, m_attachmentsScroll, reveal);
    } else {
        // The bar holds its value within its range, so the offset comes back clamped to the end.
        const auto keep = [bar = m_attachmentsScroll->horizontalScrollBar(), keptOffset] { bar->setValue(keptOffset); };
        keep();
        QTimer::singleShot(0, m_attachmentsScroll, keep);
    }
    // The chips are made long after the editor: in the window's Tab chain their remove buttons
    // go where the chips are shown, in their order, right before the editor (not at the chain's
    // end, after Send). They follow the control before the editor (the toolkit orders only
    // controls that take the focus).
    QWidget* before = m_editor->previousInFocusChain();
    while (before != m_editor && (before->focusPolicy() == Qt::NoFocus || m_attachmentsRow->isAncestorOf(before)))
        before = before->previousInFocusChain();
    for (QAbstractButton* remove : attachmentRemoveButtons()) {
        QWidget::setTabOrder(before, remove);
        before = remove;
    }
}

QList<QAbstractButton*> FloatingPanelComposerView::attachmentRemoveButtons() const {
    QList<QAbstractButton*> buttons;
    auto* layout = static_cast<QHBoxLayout*>(m_attachmentsRow->layout());
    for (int i = 0; i < layout->count(); ++i)
        if (auto* chip = qobject_cast<AttachmentChip*>(layout->itemAt(i)->widget()))
            if (QAbstractButton* remove = chip->removeButton())
                buttons << remove;
    return buttons;
}

void FloatingPanelComposerView::focusAttachmentRemoval(int index) {
    const QList<QAbstractButton*> buttons = attachmentRemoveButtons();
    QWidget* next = buttons.value(index, nullptr);
    (next ? next : static_cast<QWidget*>(m_editor))->setFocus(Qt::TabFocusReason);
}

void FloatingPanelComposerView::fitQuoteText() {
    // The wrapped text's height at the label's width, at most four lines.
    const QFontMetricsF metrics(m_quoteText->font());
    const int width = std::max(1, m_quoteText->width());
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, m_quoteText->text());
    const double height = std::min(bounds.height(), metrics.lineSpacing() * 4);
    m_quoteText->setFixedHeight(std::max(1, qCeil(height)));
}

bool FloatingPanelComposerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor || watched == m_editor->viewport()) {
        switch (event->type()) {
            case QEvent::FocusIn:
                ++m_editorFocusIns;
                // Marked when the keys brought it here; a window or a menu handing it back keeps
                // what it was; the mouse and the composer's own focus requests never mark it.
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::TabFocusReason:
                    case Qt::BacktabFocusReason:
                    case Qt::ShortcutFocusReason:
                        m_editorEnteredByKeys = true;
                        break;
                    case Qt::ActiveWindowFocusReason:
                    case Qt::PopupFocusReason:
                        break;
                    default:
                        m_editorEnteredByKeys = false;
                        break;
                }
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                m_editorEnteredByKeys = false;
                break;
            default:
                break;
        }
        switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::MouseButtonPress:
            case QEvent::Paint:  // the mark shows or hides with the last input (see KeyboardFocus)
                QMetaObject::invokeMethod(
                    this, [this] { syncEditorFocusMark(); }, Qt::QueuedConnection);
                break;
            default:
                break;
        }
        return false;
    }
    if (event->type() == QEvent::Resize) {
        if (watched == m_quoteText)
            fitQuoteText();
        if (watched == m_editorHost) {
            m_editor->setGeometry(6, 0, std::max(0, m_editorHost->width() - 12), m_editorHost->height());
            m_editorFocusMark->setGeometry(m_editorHost->rect());
        }
        if (watched == m_card && m_dropHint->isVisible())
            m_dropHint->move((m_card->width() - m_dropHint->width()) / 2,
                             (m_card->height() - m_dropHint->height()) / 2);
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingPanelComposerView::syncEditorFocusMark() {
    const bool shown = m_editorEnteredByKeys && KeyboardFocus::markShown(m_editor);
    if (shown == m_editorFocusMark->isVisible())
        return;
    m_editorFocusMark->setVisible(shown);
    if (shown)
        m_editorFocusMark->raise();
}

void FloatingPanelComposerView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
}

// --- Actions

void FloatingPanelComposerView::sendOrStop() {
    if (hasPendingReply())
        m_stores.state.stopReply();
    else
        submit();
}

void FloatingPanelComposerView::submit() {
    if (m_filesComing > 0) {
        m_sendWhenFilesCome = true;
        return;
    }
    if (canSubmit())
        m_stores.state.sendTapped();
}

void FloatingPanelComposerView::importFiles() {
    if (!m_filePicker)
        return;
    // Where the keyboard is as the dialog opens: on "+" when Return opened it, where it was
    // before when a click did (the button takes no focus from a click).
    m_focusBeforeDialog = window()->focusWidget();
    QPointer<FloatingPanelComposerView> self(this);
    m_filePicker(this, [self](const QList<QUrl>& urls) {
        if (!self)
            return;
        // Once the dialog's window is gone.
        QTimer::singleShot(0, self, [self, chosen = !urls.isEmpty()] {
            if (self)
                self->returnFocusFromDialog(chosen);
        });
        if (urls.isEmpty())
            return;
        // The keys typed right after the choice (the question's Return) come before the files are
        // read: a send waits for them.
        ++self->m_filesComing;
        auto task = [](QPointer<FloatingPanelComposerView> view, QList<QUrl> urls) -> QCoro::Task<void> {
            const FloatingPanelDropImport::ImportOutcome imported = co_await FloatingPanelDropImport::importFiles(urls);
            if (!view)
                co_return;
            addImported(view->m_stores.state, view->m_stores.localization, imported);
            if (--view->m_filesComing == 0 && std::exchange(view->m_sendWhenFilesCome, false))
                view->submit();
        };
        task(self, urls);
    });
}

void FloatingPanelComposerView::returnFocusFromDialog(bool filesChosen) {
    // Files chosen: the next step is the question, so the keys go on in the editor (on "+" the
    // first space would open the dialog again). Nothing chosen: back where the keyboard was.
    QWidget* target = m_editor;
    QWidget* before = m_focusBeforeDialog;
    if (!filesChosen && before && before->window() == window() && before->isVisible() && before->isEnabled())
        target = before;
    m_focusBeforeDialog = nullptr;
    // Marked when the keys brought the user back (the editor as when Tab reaches it).
    const bool byKeys = KeyboardFocus::lastInputWasKeyboard();
    if (target == m_editor)
        m_editorEnteredByKeys = byKeys;
    ComposerFileDialog::returnFocus(target, byKeys ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
    syncEditorFocusMark();
}

void FloatingPanelComposerView::addImported(PanelState& state, const LocalizationManager& localization,
                                            const FloatingPanelDropImport::ImportOutcome& outcome) {
    if (!outcome.attachments.isEmpty())
        state.setAttachments(state.attachments() + outcome.attachments);
    if (!outcome.unreadableFileNames.isEmpty())
        state.showTransientBanner(unreadableFilesNotice(localization, outcome.unreadableFileNames),
                                  PanelState::bannerNanoseconds);
}

QString FloatingPanelComposerView::unreadableFilesNotice(const LocalizationManager& localization,
                                                         const QStringList& fileNames) {
    if (fileNames.size() != 1)
        return localization.localized(QStringLiteral("composer.unreadableFiles")).arg(fileNames.size());
    // The notice is one line on a pill: a long name keeps its start and its extension.
    QString name = fileNames.first();
    constexpr qsizetype kLongest = 40;
    if (name.size() > kLongest)
        name = name.left(kLongest - 13) + QChar(0x2026) + name.right(12);
    return localization.localized(QStringLiteral("composer.unreadableFile")).arg(name);
}

bool FloatingPanelComposerView::handleComposerPasteShortcut(const QKeyEvent& event) {
    if (!event.modifiers().testFlag(Qt::ControlModifier))
        return false;
    if (event.key() != Qt::Key_V)
        return false;
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data || !data->hasImage())
        return false;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return false;
    m_stores.state.addPastedImages({image});
    return true;
}

void FloatingPanelComposerView::setModelMenuPresented(bool presented) {
    if (presented == m_isModelMenuPresented)
        return;
    m_isModelMenuPresented = presented;
    if (presented) {
        if (!m_targetMenu) {
            m_targetMenu = new ComposerTargetMenu(this);
            connect(m_targetMenu, &ComposerTargetMenu::targetChosen, this,
                    &FloatingPanelComposerView::selectComposerTarget);
            connect(m_targetMenu, &ComposerTargetMenu::rowHoverChanged, this, [this](const QString& id, bool hovered) {
                if (hovered)
                    setHoveredModelProviderID(id);
                else if (m_hoveredModelProviderID == id)
                    setHoveredModelProviderID(std::nullopt);
            });
            connect(m_targetMenu, &ComposerTargetMenu::closed, this, [this] { setModelMenuPresented(false); });
        }
        updateControls();
        // Under the trigger, or above it where the screen ends below.
        m_targetMenu->popup(m_targetTrigger);
    } else {
        m_hoveredModelProviderID = std::nullopt;
        if (m_targetMenu && m_targetMenu->isVisible())
            m_targetMenu->hide();
    }
    updateControls();
}

void FloatingPanelComposerView::setHoveredModelProviderID(const std::optional<QString>& id) {
    if (id == m_hoveredModelProviderID)
        return;
    m_hoveredModelProviderID = id;
    updateControls();
}

void FloatingPanelComposerView::selectComposerTarget(const QString& id, bool isOpenClaw) {
    if (isOpenClaw) {
        m_stores.configStore.selectOpenClawAgent(id);
        if (!m_stores.openClawClient.activeChat())
            m_stores.state.prepareOpenClawConnection(true);
    } else {
        m_stores.configStore.selectModelTarget(id);
    }
    m_stores.state.requestComposerFocus();
    setModelMenuPresented(false);
}

// --- Draft input and focus

void FloatingPanelComposerView::noteComposerKeyDown(const QKeyEvent& event) {
    if (event.modifiers() & Qt::ControlModifier)
        return;
    if (event.text().isEmpty())
        return;
    if (event.text() != QLatin1String("\r") && event.text() != QLatin1String("\n")) {
        m_hasComposerDraftInput = true;
        updatePlaceholder();
    }
    scheduleComposerDraftRefresh(true);
}

void FloatingPanelComposerView::handleComposerMarkedTextChange(bool marked) {
    if (marked != m_composerMarkedTextActive) {
        m_composerMarkedTextActive = marked;
        if (!marked) {
            scheduleComposerDraftRefresh(true);
            return;
        }
        updatePlaceholder();
    } else if (!marked) {
        return;
    }
    if (marked && !m_hasComposerDraftInput) {
        m_hasComposerDraftInput = true;
        updatePlaceholder();
    }
}

void FloatingPanelComposerView::refreshComposerDraftInput() {
    const bool markedDraft = m_composerMarkedTextActive || m_editor->hasMarkedText();
    m_hasComposerDraftInput = !m_stores.state.questionInput().isEmpty() || markedDraft;
    updatePlaceholder();
}

void FloatingPanelComposerView::scheduleComposerDraftRefresh(bool restart) {
    const quint64 generation = ++m_draftRefreshGeneration;  // cancels the running refresh
    refreshComposerDraftInput();
    if (!restart)
        return;
    // Again after 20 and 80 ms, for the input method's late reports.
    QTimer::singleShot(20, this, [this, generation] {
        if (generation != m_draftRefreshGeneration)
            return;
        refreshComposerDraftInput();
        QTimer::singleShot(60, this, [this, generation] {
            if (generation == m_draftRefreshGeneration)
                refreshComposerDraftInput();
        });
    });
}

void FloatingPanelComposerView::setComposerFocused(bool focused) {
    if (focused == m_isComposerFocused)
        return;
    m_isComposerFocused = focused;
    if (focused) {
        m_editor->takeFocus();
        scheduleComposerDraftRefresh(true);
    } else if (m_stores.state.questionInput().isEmpty()) {
        m_composerMarkedTextActive = false;
        m_hasComposerDraftInput = false;
        updatePlaceholder();
    }
}

bool FloatingPanelComposerView::answersFocusRequests() const {
    return presentationOwnsRequests(m_inputs.presentationRole, m_stores.chatPresentation.isDetached());
}

void FloatingPanelComposerView::focusComposer(bool retry, int attempt) {
    // The presentation may have changed between tries: a chain never takes the focus for a
    // surface that is no longer the one shown.
    if (!answersFocusRequests())
        return;
    QWidget* top = m_editor->window();
    if (top && m_editor->isVisible() && top->windowHandle() && top->windowHandle()->isExposed()) {
        updateEditor();
        if (!top->isActiveWindow())
            top->activateWindow();
        if (!m_editor->hasFocus())
            m_editor->setFocus(Qt::OtherFocusReason);
        scheduleComposerDraftRefresh(true);
        return;
    }
    if (retry && attempt <= 7) {
        // Once the editor has had the keyboard meanwhile (the window gave it back as it showed),
        // the request is answered: a later try would take back a move the user made since.
        QTimer::singleShot(30, this, [this, attempt, focusIns = m_editorFocusIns] {
            if (m_editorFocusIns == focusIns)
                focusComposer(true, attempt + 1);
        });
    }
}

void FloatingPanelComposerView::clearQuotedSelection() {
    m_stores.state.setCurrentSelection(std::nullopt, std::nullopt);
}
