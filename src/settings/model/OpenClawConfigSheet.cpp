/*
 * Builds the widgets of one OpenClaw agent's sheet and keeps them in step with an
 * OpenClawConfigForm. The constructor lays out either the gateway card or the cloud server, SSH
 * key and user name cards, then the enable switch, status rows and buttons, and wires each user
 * edit to the form's setter. Each `changed` from the form runs refresh, which writes the form's
 * values back into the widgets, shows or hides rows by state and restarts local gateway detection
 * when its key moves. The first show fills the form and starts detection; hiding and destruction
 * tell the form the sheet is gone.
 */
#include "settings/model/OpenClawConfigSheet.h"

#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "settings/model/CodeSpanText.h"
#include "settings/model/FieldBackground.h"
#include "settings/model/FieldLineEdit.h"
#include "settings/model/OneClickAssociateCTA.h"
#include "settings/model/OpenClawAgentAvatarView.h"
#include "settings/model/SchemeLabel.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SurfaceCard.h"
#include "ui_kit/HoverIconButton.h"
#include "ui_kit/SmallSpinner.h"
#include "ui_kit/SymbolIconView.h"
#include "ui_kit/SymbolIcons.h"
#include "ui_kit/ToggleSwitch.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A 38-point circle with a symbol, as the key row and the import button start.
class KeySymbol : public QWidget, public ColorSchemeAware {
public:
    // When fixedColor is set it overrides the scheme's primary text color for the symbol; nullopt
    // lets the symbol follow the scheme.
    KeySymbol(const QString& name, std::optional<QColor> fixedColor) : m_name(name), m_fixed(fixedColor) {
        setFixedSize(38, 38);
    }

protected:
    // Repaints so the circle fill and the default symbol color follow a scheme switch.
    void colorSchemeChanged() override { update(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SettingsPalette::keyCircleFill().resolve(colorScheme()));
        painter.drawEllipse(QRectF(rect()));
        // The 16-point symbol starts at 11 so it sits centered in the 38-point circle: (38 − 16) /
        // 2 = 11.
        SymbolIcons::paint(painter, QRectF(11, 11, 16, 16), m_name,
                           m_fixed.value_or(SettingsPalette::primaryText().resolve(colorScheme())));
    }

private:
    QString m_name;
    std::optional<QColor> m_fixed;
};

// A field-backed row that reports a click anywhere on it.
class ClickableField : public FieldBackground {
public:
    // Left unset, clicks do nothing, since mouseReleaseEvent checks it before calling.
    std::function<void()> onClick;

protected:
    // Fires only for a left-button release inside the widget, so a press dragged off the row and
    // released outside does nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

}  // namespace

// The default KeyChooser: returns the first selected path, or an empty string when the dialog is
// cancelled or nothing is selected.
QString OpenClawConfigSheet::chooseKeyFile(QWidget* parent, const QString& message, const QString& prompt) {
    // Key files have no fixed type and often live in the hidden ~/.ssh.
    QFileDialog dialog(parent, message);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Hidden entries are listed so dot-directories can be browsed, while NoDotAndDotDot keeps "."
    // and ".." out of the list.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

OpenClawConfigSheet::OpenClawConfigSheet(const OpenClawAgent& agent, AppConfigStore& configStore,
                                         std::optional<QString> initialErrorMessage, LocalizationManager& localization,
                                         ModelSettingsEnvironment environment, QWidget* parent)
    : SettingsSheet(640, parent), m_localization(localization) {
    setObjectName(QStringLiteral("openClawConfigSheet"));
    setWindowTitle(agent.title());
    // A missing beep falls back to QApplication::beep, so the form always has one to call.
    if (!environment.beep)
        environment.beep = [] { QApplication::beep(); };
    // The form is a child of the sheet, so the signal connections made below live exactly as long
    // as both.
    m_form = new OpenClawConfigForm(agent, configStore, std::move(initialErrorMessage), localization,
                                    std::move(environment), this);
    // Captures the sheet's localization by reference and is used only while building the widgets.
    const auto text = [&](const char* key) { return m_localization.localized(QString::fromUtf8(key)); };
    const bool cloud = m_form->isCloud();

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(new OpenClawAgentAvatarView(agent, 32));
    titleRow->addWidget(new SchemeLabel(agent.title(), SettingsFonts::title2(), SchemeLabel::Role::primary));
    titleRow->addStretch(1);
    header->addLayout(titleRow);
    if (cloud) {
        auto* hint =
            new SchemeLabel(text("openclaw.cloudHint"), SettingsFonts::callout(), SchemeLabel::Role::secondary);
        hint->setWordWrap(true);
        header->addWidget(hint);
    }
    column()->addLayout(header);

    // Local agents get only the gateway card; the cloud agent gets the server, key and user name
    // cards. The other variant's pointers stay null, and refresh and the accessors rely on that to
    // tell the variants apart.
    if (!cloud) {
        m_oneClick = new OneClickAssociateCTA(text("agent.oneClickLink"));
        const Card card = addCard(text("openclaw.gatewayTitle"), m_oneClick, QString(), 20, 14, 0);
        m_gateway = new FieldLineEdit(text("openclaw.gatewayPlaceholder"), 14, 12);
        m_gateway->setObjectName(QStringLiteral("gatewayAddress"));
        card.content->addWidget(m_gateway);
        auto* hints = new QVBoxLayout;
        hints->setSpacing(6);
        for (const char* key : {"openclaw.gatewayHint1", "openclaw.gatewayHint2"}) {
            auto* hint = new SchemeLabel(text(key), SettingsFonts::caption(), SchemeLabel::Role::secondary);
            hint->setWordWrap(true);
            hints->addWidget(hint);
        }
        card.content->addLayout(hints);
        // textEdited fires only for user edits, not for setText, so refresh writing the form's
        // value back never loops into the setter.
        connect(m_gateway->edit(), &QLineEdit::textEdited, m_form, &OpenClawConfigForm::setGatewayAddressInput);
        // The returned task is not awaited; the form finishes it on its own and reports through
        // changed and dismissRequested.
        connect(m_oneClick, &QAbstractButton::clicked, this, [this] { m_form->autoAssociateLocalGateway(); });
    } else {
        const Card server = addCard(text("openclaw.serverIP"), nullptr, QString(), 20, 14, 0);
        m_server = new FieldLineEdit(text("openclaw.serverIPPlaceholder"), 14, 12);
        m_server->setObjectName(QStringLiteral("serverAddress"));
        server.content->addWidget(m_server);
        connect(m_server->edit(), &QLineEdit::textEdited, m_form, &OpenClawConfigForm::setServerAddressInput);

        const Card key = addCard(text("openclaw.sshKey"), nullptr, QString(), 20, 14, 0);
        // Shows the current key; refresh shows either this row or the import field below, never
        // both.
        auto* row = new FieldBackground;
        row->setObjectName(QStringLiteral("sshKeyRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(14, 14, 14, 14);
        rowLayout->setSpacing(12);
        rowLayout->addWidget(new KeySymbol(QStringLiteral("doc.fill"), std::nullopt));
        auto* names = new QVBoxLayout;
        names->setSpacing(4);
        m_keyName = new SchemeLabel(QString(), SettingsFonts::callout(QFont::DemiBold), SchemeLabel::Role::primary);
        m_keySubtitle = new SchemeLabel(QString(), SettingsFonts::caption(), SchemeLabel::Role::secondary);
        names->addWidget(m_keyName);
        names->addWidget(m_keySubtitle);
        rowLayout->addLayout(names, 1);
        auto* remove = new HoverIconButton;
        remove->setObjectName(QStringLiteral("removeKey"));
        remove->setAccessibleName(text("openclaw.sshKey.delete"));
        remove->setSymbolName(QStringLiteral("trash"));
        remove->setSymbolSize(15);
        remove->setFixedSize(34, 34);
        remove->setHoverFill(Qt::transparent);
        // The red is resolved once, from the scheme current at construction, and softened to 0.92
        // alpha.
        QColor red = SettingsPalette::error().resolve(colorScheme());
        red.setAlphaF(0.92f);
        remove->setSymbolColor(red);
        rowLayout->addWidget(remove);
        // Goes straight to the form; the refresh its change triggers swaps this row for the import
        // field.
        connect(remove, &QAbstractButton::clicked, m_form, &OpenClawConfigForm::removeSSHPrivateKey);
        m_keyRow = row;
        key.content->addWidget(row);

        auto* import = new ClickableField;
        import->setObjectName(QStringLiteral("importKey"));
        import->setAccessibleName(text("openclaw.sshKey.import"));
        import->setCursor(Qt::PointingHandCursor);
        auto* importLayout = new QHBoxLayout(import);
        importLayout->setContentsMargins(14, 14, 14, 14);
        importLayout->setSpacing(12);
        importLayout->addWidget(
            new KeySymbol(QStringLiteral("plus"), SettingsPalette::amberAccent().resolve(ColorScheme::light)));
        auto* importTexts = new QVBoxLayout;
        importTexts->setSpacing(4);
        importTexts->addWidget(new SchemeLabel(text("openclaw.sshKey.import"), SettingsFonts::callout(QFont::DemiBold),
                                               SchemeLabel::Role::primary));
        importTexts->addWidget(
            new SchemeLabel(text("openclaw.sshKey.formats"), SettingsFonts::caption(), SchemeLabel::Role::secondary));
        importLayout->addLayout(importTexts, 1);
        import->onClick = [this] { chooseSSHPrivateKey();
    };
    m_import = import;
    key.content->addWidget(import);
    // Its text is set by refresh in both cases, with a key summary and without one.
    m_keyStatus = new SchemeLabel(QString(), SettingsFonts::caption(), SchemeLabel::Role::secondary);
    m_keyStatus->setObjectName(QStringLiteral("sshKeyStatus"));
    m_keyStatus->setWordWrap(true);
    key.content->addWidget(m_keyStatus);

    const Card user = addCard(text("openclaw.sshUsername"), nullptr, QString(), 20, 14, 0);
    // Holds the matching spinner and the matched name or progress text; refresh replaces it with
    // the editable field and warning when matching fails.
    auto* box = new FieldBackground;
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    boxLayout->setSpacing(10);
    m_usernameSpinner = new SmallSpinner;
    boxLayout->addWidget(m_usernameSpinner);
    m_usernameStatus = new SchemeLabel(QString(), SettingsFonts::body(), SchemeLabel::Role::secondary);
    m_usernameStatus->setObjectName(QStringLiteral("sshUsernameStatus"));
    boxLayout->addWidget(m_usernameStatus, 1);
    m_usernameBox = box;
    user.content->addWidget(box);
    m_username = new FieldLineEdit(text("openclaw.sshUsernamePlaceholder"), 14, 12);
    m_username->setObjectName(QStringLiteral("sshUsername"));
    user.content->addWidget(m_username);
    connect(m_username->edit(), &QLineEdit::textEdited, m_form, &OpenClawConfigForm::setSSHUsernameInput);
    auto* warning = new QWidget;
    auto* warningRow = new QHBoxLayout(warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(10);
    auto* triangle = new SymbolIconView;
    triangle->setSymbolName(QStringLiteral("exclamationmark.triangle.fill"));
    triangle->setSymbolSize(12);
    // Like the remove button's red, this color is resolved once at construction.
    triangle->setColor(SettingsPalette::warning().resolve(colorScheme()));
    triangle->setFixedSize(14, 14);
    warningRow->addWidget(triangle);
    warningRow->addWidget(new SchemeLabel(text("openclaw.sshUsername.failed"), SettingsFonts::caption(QFont::Medium),
                                          SchemeLabel::Role::warning),
                          1);
    m_usernameWarning = warning;
    user.content->addWidget(warning);
}

auto* enableCard = new SurfaceCard;
auto* enableRow = new QHBoxLayout(enableCard);
enableRow->setContentsMargins(18, 18, 18, 18);
enableRow->setSpacing(12);
enableRow->addWidget(new SchemeLabel(text("openclaw.linkQuorvi"), SettingsFonts::headline(),
                                     SchemeLabel::Role::primary));
enableRow->addStretch(1);
m_enable = new ToggleSwitch;
m_enable->setObjectName(QStringLiteral("enableAgent"));
m_enable->setAccessibleName(text("openclaw.linkQuorvi"));
enableRow->addWidget(m_enable);
column()->addWidget(enableCard);
// toggled also fires on programmatic setChecked, which is why refresh blocks this switch's signals
// while syncing it.
connect(m_enable, &QAbstractButton::toggled, m_form, &OpenClawConfigForm::setEnabled);

auto* status = new QVBoxLayout;
status->setSpacing(10);
// Visible only while progressTextKey is non-empty, that is, while saving or linking.
m_progressRow = new QWidget;
auto* progressLayout = new QHBoxLayout(m_progressRow);
progressLayout->setContentsMargins(0, 0, 0, 0);
progressLayout->setSpacing(10);
progressLayout->addWidget(new SmallSpinner);
m_progress = new SchemeLabel(QString(), SettingsFonts::caption(), SchemeLabel::Role::secondary);
m_progress->setObjectName(QStringLiteral("progress"));
progressLayout->addWidget(m_progress, 1);
status->addWidget(m_progressRow);
// A changed host key names the command that clears it: shown as code, selectable and copied as typed.
m_error = new CodeSpanText(SettingsFonts::caption(), SchemeLabel::Role::error);
m_error->setObjectName(QStringLiteral("saveError"));
status->addWidget(m_error);
column()->addLayout(status);

const Buttons buttons = addButtonRow(text("common.cancel"), text("common.save"));
m_cancel = buttons.cancel;
m_save = buttons.save;
// Not awaited; a successful save emits dismissRequested, which the connection below turns into
// accept.
connect(m_save, &QPushButton::clicked, this, [this] { m_form->save(); });

// Every form change reruns the whole refresh, so refresh must cope with any state, including
// before the first show.
connect(m_form, &OpenClawConfigForm::changed, this, &OpenClawConfigSheet::refresh);
connect(m_form, &OpenClawConfigForm::dismissRequested, this, &QDialog::accept);
// Brings the widgets to the form's starting state before the sheet is ever shown.
refresh();
}

OpenClawConfigSheet::~OpenClawConfigSheet() {
    // Runs before QObject deletes the children, the form among them, so pending matches and
    // detections stop applying results first.
    m_form->sheetDisappeared();
}

// Uses m_chooser so a substituted chooser is honored; an empty path, meaning cancelled, leaves the
// form untouched.
void OpenClawConfigSheet::chooseSSHPrivateKey() {
    const QString path = m_chooser(this, m_localization.localized(QStringLiteral("openclaw.sshKey.pickerMessage")),
                                   m_localization.localized(QStringLiteral("openclaw.sshKey.pickerPrompt")));
    if (!path.isEmpty())
        m_form->chooseSSHPrivateKey(path);
}

void OpenClawConfigSheet::showEvent(QShowEvent* event) {
    SettingsSheet::showEvent(event);
    // Filling and the first detection happen only on the first show; m_shown is never reset, so a
    // later show keeps what was typed.
    if (m_shown)
        return;
    m_shown = true;
    m_form->hydrateFormValues();
    // Recorded before detection starts, so restartDetectionIfKeyChanged compares against the key
    // this detection used.
    m_detectionKey = m_form->localGatewayDetectionKey();
    m_form->detectLocalGateway();
    // Deferred to a later event loop turn, after the show's own focus handling, so the sheet opens
    // with no field focused.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* focused = focusWidget())
            focused->clearFocus();
    });
}

void OpenClawConfigSheet::hideEvent(QHideEvent* event) {
    SettingsSheet::hideEvent(event);
    // Unlike the first show, hiding is not one-off: each hide tells the form again.
    m_form->sheetDisappeared();
}

// Before the first show nothing starts; afterwards a new detection starts only when the key
// differs from the one last started.
void OpenClawConfigSheet::restartDetectionIfKeyChanged() {
    if (!m_shown || m_form->localGatewayDetectionKey() == m_detectionKey)
        return;
    m_detectionKey = m_form->localGatewayDetectionKey();
    m_form->detectLocalGateway();
}

void OpenClawConfigSheet::refresh() {
    const auto text = [&](const QString& key) { return m_localization.localized(key); };
    // Writes only when the text differs, so the field being typed in keeps its cursor; the null
    // fields of the other variant are skipped.
    const auto setText = [](FieldLineEdit* field, const QString& value) {
        if (field && field->edit()->text() != value)
            field->edit()->setText(value);
    };
    setText(m_gateway, m_form->gatewayAddressInput());
    setText(m_server, m_form->serverAddressInput());
    setText(m_username, m_form->sshUsernameInput());
    if (m_enable->isChecked() != m_form->isEnabled()) {
        // Blocks toggled so syncing the switch does not call setEnabled back on the form.
        const QSignalBlocker blocker(m_enable);
        m_enable->setChecked(m_form->isEnabled());
    }
    // Saving or linking disables Cancel.
    const bool busy = m_form->isSaving() || m_form->isAutoAssociatingLocalGateway();

    // Non-null only for local agents.
    if (m_oneClick) {
        m_oneClick->setVisible(m_form->canOfferOneClickLink());
        m_oneClick->setLoading(m_form->isAutoAssociatingLocalGateway());
    }
    // Non-null only for the cloud agent, and the whole key and user name block below depends on
    // that.
    if (m_keyRow) {
        const auto summary = m_form->sshKeySummary();
        using Source = OpenClawConfigForm::SSHKeySource;
        m_keyRow->setVisible(summary.has_value());
        m_import->setVisible(!summary);
        if (summary) {
            m_keyName->setText(summary->displayName);
            // The source picks both texts: managed gives storedLocal and managed, autoDetected
            // gives detectedLocal and autoDetected, and chosenFile gives willCopy and selected.
            const char* subtitle = summary->source == Source::managed        ? "openclaw.sshKey.storedLocal"
                                   : summary->source == Source::autoDetected ? "openclaw.sshKey.detectedLocal"
                                                                             : "openclaw.sshKey.willCopy";
            const char* status = summary->source == Source::managed        ? "openclaw.sshKey.managed"
                                 : summary->source == Source::autoDetected ? "openclaw.sshKey.autoDetected"
                                                                           : "openclaw.sshKey.selected";
            m_keySubtitle->setText(text(QString::fromUtf8(subtitle)));
            m_keyStatus->setText(text(QString::fromUtf8(status)));
        } else {
            m_keyStatus->setText(text(QStringLiteral("openclaw.sshKey.noFile")));
        }
        using Kind = OpenClawConfigForm::MatchState::Kind;
        const auto state = m_form->sshUsernameMatchState();
        // A failed match swaps the read-only status box for the editable field and its warning, so
        // the user can type the name.
        const bool failed = state.kind == Kind::failed;
        m_usernameBox->setVisible(!failed);
        m_username->setVisible(failed);
        m_usernameWarning->setVisible(failed);
        m_usernameSpinner->setVisible(state.kind == Kind::matching);
        switch (state.kind) {
            case Kind::idle:
                m_usernameStatus->setText(text(QStringLiteral("openclaw.sshUsername.willMatch")));
                m_usernameStatus->setRole(SchemeLabel::Role::secondary);
                break;
            case Kind::matching:
                m_usernameStatus->setText(text(QStringLiteral("openclaw.sshUsername.matching")));
                m_usernameStatus->setRole(SchemeLabel::Role::secondary);
                break;
            case Kind::matched:
                m_usernameStatus->setText(m_form->matchedSSHUsername().value_or(QString()));
                m_usernameStatus->setRole(SchemeLabel::Role::primary);
                break;
            // The status box is hidden in this state, so its text is left as it was.
            case Kind::failed:
                break;
        }
    }

    const QString progressKey = m_form->progressTextKey();
    m_progressRow->setVisible(!progressKey.isEmpty());
    m_progress->setText(progressKey.isEmpty() ? QString() : text(progressKey));
    const QString error = m_form->saveErrorMessage().value_or(QString());
    // Scrolls to the error only when it is new text or was hidden; the same message set again
    // while already visible does not scroll again.
    const bool newError = !error.isEmpty() && (error != m_error->text() || !m_error->isVisibleTo(this));
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
    if (newError)
        revealInBody(m_error);
    m_cancel->setEnabled(!busy);
    m_save->setEnabled(m_form->canSave());
    m_save->setText(m_form->isSaving() ? text(QStringLiteral("common.saving")) : text(QStringLiteral("common.save")));
    // Pushes the current color scheme to the sheet's scheme-aware widgets after the updates above.
    ColorSchemeAware::apply(this, colorScheme());
    // Runs last, so any form change that moves the detection key restarts detection.
    restartDetectionIfKeyChanged();
}
