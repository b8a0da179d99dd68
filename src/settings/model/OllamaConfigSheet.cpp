/*
 * Provides a dialog for choosing which locally detected Ollama models the app may use. On its
 * first show, it runs an asynchronous detection against the environment's base URLs, stores the
 * result and rebuilds the card body for the current status: detecting, not running, no models or
 * running. In the running state, each model gets a row with a switch that adds its id to
 * m_enabledModelIDs or removes it. That set is seeded from the provider's stored runtime config.
 * Save is enabled whenever OllamaSheetModel::canSave allows it, and it writes the selection
 * through OllamaSheetModel::save before accepting the dialog.
 */
#include "settings/model/OllamaConfigSheet.h"

#include "config/AppConfigStore.h"
#include "config/LocalizationManager.h"
#include "platform/xdg/XdgUrlOpener.h"
#include "settings/model/FieldBackground.h"
#include "settings/model/OllamaProviderCard.h"
#include "settings/model/SchemeLabel.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsShapes.h"
#include "settings/model/SurfaceCard.h"
#include "ui_kit/FlatMarkedButton.h"
#include "ui_kit/SmallSpinner.h"
#include "ui_kit/ToggleSwitch.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// One detected model with its switch.
class OllamaModelRow : public QWidget, public ColorSchemeAware {
public:
    OllamaModelRow(const OllamaService::LocalModel& model, const QString& idLabel, bool on) {
        // The row and its switch are named from model.id; modelSwitch finds a switch by the
        // "switch." name.
        setObjectName(QStringLiteral("ollamaModel.") + model.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new SchemeLabel(model.name, SettingsFonts::callout(QFont::DemiBold), SchemeLabel::Role::primary);
        name->setWordWrap(true);
        texts->addWidget(name);
        auto* id = new SchemeLabel(idLabel + QStringLiteral(": ") + model.modelID, SettingsFonts::caption(),
                                   SchemeLabel::Role::secondary);
        // The id can be selected with the mouse, so the model id can be copied.
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(id);
        auto* size = new SchemeLabel(model.sizeDescription(), SettingsFonts::caption(), SchemeLabel::Role::secondary);
        size->setWordWrap(true);
        texts->addWidget(size);
        row->addLayout(texts, 1);
        // toggle is public so the sheet can connect its toggled signal to the enabled set.
        toggle = new ToggleSwitch(this);
        toggle->setObjectName(QStringLiteral("switch.") + model.id);
        toggle->setAccessibleName(model.name);
        toggle->setChecked(on);
        row->addWidget(toggle, 0, Qt::AlignTop);
    }
    ToggleSwitch* toggle;

protected:
    // paintEvent resolves its colours from the scheme on every paint, so a repaint is all a scheme
    // change needs.
    void colorSchemeChanged() override { update(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SettingsShapes::paintCard(painter, rect(), 14, SettingsPalette::fieldFill().resolve(colorScheme()),
                                  SettingsPalette::cardStroke().resolve(colorScheme()));
    }
};

}  // namespace

OllamaConfigSheet::OllamaConfigSheet(const ModelProvider& provider, AppConfigStore& configStore,
                                     LocalizationManager& localization, ModelSettingsEnvironment environment,
                                     QWidget* parent)
    : SettingsSheet(680, parent),
      m_provider(provider),
      m_configStore(configStore),
      m_localization(localization),
      m_environment(std::move(environment)) {
    setObjectName(QStringLiteral("ollamaConfigSheet"));
    const auto text = [&](const char* key) { return m_localization.localized(QString::fromUtf8(key)); };
    // The initial selection comes from the stored runtime config and lives on the sheet, not the
    // rows, so it survives every body rebuild.
    m_enabledModelIDs = OllamaSheetModel::initialEnabledModelIDs(m_configStore.runtimeConfig(provider));
    setWindowTitle(text("model.card.localBuiltin"));

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(new LocalModelTile(32, 16));
    titleRow->addWidget(
        new SchemeLabel(text("model.card.localBuiltin"), SettingsFonts::title2(), SchemeLabel::Role::primary));
    titleRow->addStretch(1);
    header->addLayout(titleRow);
    auto* hint = new SchemeLabel(text("ollama.hint"), SettingsFonts::callout(), SchemeLabel::Role::secondary);
    hint->setWordWrap(true);
    header->addWidget(hint);
    column()->addLayout(header);

    auto* card = new SurfaceCard;
    card->setMinimumHeight(320);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(18, 18, 18, 18);
    cardColumn->setSpacing(14);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(new SchemeLabel(text("ollama.status"), SettingsFonts::headline(), SchemeLabel::Role::primary));
    m_statusText = new SchemeLabel(QString(), SettingsFonts::callout(QFont::Medium), SchemeLabel::Role::secondary);
    m_statusText->setObjectName(QStringLiteral("ollamaStatus"));
    statusRow->addWidget(m_statusText);
    statusRow->addStretch(1);
    cardColumn->addLayout(statusRow);
    m_body = new QVBoxLayout;
    cardColumn->addLayout(m_body);
    cardColumn->addStretch(1);
    column()->addWidget(card);

    const Buttons buttons = addButtonRow(text("common.cancel"), text("common.save"));
    m_cancel = buttons.cancel;
    m_save = buttons.save;
    // Cancel is not connected here; only Save needs the store write.
    connect(m_save, &QPushButton::clicked, this, &OllamaConfigSheet::save);
    // The body is built once before any detection result exists, so the sheet has content before
    // the first show.
    rebuildBody();
}

ToggleSwitch* OllamaConfigSheet::modelSwitch(const QString& modelID) const {
    // findChild searches recursively by object name; it returns null for a model with no row, e.g.
    // while detection is still running.
    return findChild<ToggleSwitch*>(QStringLiteral("switch.") + modelID);
}

void OllamaConfigSheet::showEvent(QShowEvent* event) {
    SettingsSheet::showEvent(event);
    // Detection starts on the first show only; later shows keep the earlier result.
    if (!m_detectionStarted) {
        m_detectionStarted = true;
        detect();
    }
}

QCoro::Task<void> OllamaConfigSheet::detect() {
    // The sheet deletes itself on close and may be gone when the await resumes, so only the
    // guarded pointer is used afterwards.
    QPointer<OllamaConfigSheet> self(this);
    const auto result = co_await OllamaService::detect(m_environment.ollamaBaseURLs);
    if (self)
        self->setDetection(result);
}

void OllamaConfigSheet::setDetection(const std::optional<OllamaService::DetectionResult>& detection) {
    m_detection = detection;
    rebuildBody();
}

void OllamaConfigSheet::rebuildBody() {
    // Empties m_body completely, deleting each item's widget and then the item itself, before the
    // new body is added.
    while (QLayoutItem* item = m_body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The website button was just deleted with the old body; it is recreated only in the
    // not-running case.
    m_website = nullptr;
    const auto text = [&](const char* key) { return m_localization.localized(QString::fromUtf8(key)); };
    const OllamaSheetModel::Status current = status();
    using Status = OllamaSheetModel::Status;
    m_statusText->setText(m_localization.localized(OllamaSheetModel::statusKey(current)));
    // Not running shows as a warning, running in green, and any other status in secondary text.
    m_statusText->setRole(current == Status::notRunning ? SchemeLabel::Role::warning
                          : current == Status::running  ? SchemeLabel::Role::green
                                                        : SchemeLabel::Role::secondary);
    const auto caption = [](const QString& value) {
        auto* label = new SchemeLabel(value, SettingsFonts::caption(), SchemeLabel::Role::secondary);
        label->setWordWrap(true);
        return label;
    };
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    switch (current) {
        case Status::detecting: {
            column->setSpacing(12);
            column->addWidget(caption(text("ollama.loading")));
            column->addSpacing(40);
            auto* spinner = new SmallSpinner;
            column->addWidget(spinner, 0, Qt::AlignHCenter);
            auto* wait = new SchemeLabel(text("ollama.wait"), SettingsFonts::caption(), SchemeLabel::Role::primary);
            column->addWidget(wait, 0, Qt::AlignHCenter);
            break;
        }
        case Status::notRunning: {
            column->setSpacing(12);
            column->addWidget(caption(text("ollama.notRunning.hint")));
            m_website = new FlatMarkedButton(text("ollama.website") + QStringLiteral(" ↗"));
            m_website->setObjectName(QStringLiteral("ollamaWebsite"));
            m_website->setFlat(true);
            m_website->setFont(SettingsFonts::callout(QFont::DemiBold));
            m_website->setCursor(Qt::PointingHandCursor);
            QPalette palette = m_website->palette();
            palette.setColor(QPalette::ButtonText, SettingsPalette::amberAccent().resolve(colorScheme()));
            m_website->setPalette(palette);
            connect(m_website, &QPushButton::clicked, this, [this] {
                const QUrl url(OllamaSheetModel::websiteURL);
                // Only an https address is opened; any other scheme makes the click do nothing.
                if (url.scheme() != u"https")
                    return;
                // The environment's openWebPage hook takes precedence; without one, the URL goes
                // to the XDG opener.
                if (m_environment.openWebPage)
                    m_environment.openWebPage(url.toString());
                else
                    XdgUrlOpener::open(url);
            });
            column->addWidget(m_website, 0, Qt::AlignLeft);
            break;
        }
        case Status::noModels: {
            column->setSpacing(14);
            column->addWidget(caption(text("ollama.noModels.hint")));
            column->addWidget(caption(text("ollama.noModels.command")));
            auto* box = new FieldBackground;
            auto* boxLayout = new QHBoxLayout(box);
            boxLayout->setContentsMargins(12, 8, 12, 8);
            auto* command =
                new SchemeLabel(OllamaSheetModel::pullCommand, AppFont::monospaceFont(11), SchemeLabel::Role::primary);
            command->setObjectName(QStringLiteral("pullCommand"));
            command->setTextInteractionFlags(Qt::TextSelectableByMouse);
            boxLayout->addWidget(command, 1);
            column->addWidget(box);
            break;
        }
        case Status::running: {
            column->setSpacing(14);
            column->addWidget(caption(text("ollama.models.hint")));
            const QString idLabel = text("model.idLabel");
            for (const OllamaService::LocalModel& model : m_detection->models) {
                // Each switch starts from m_enabledModelIDs, so a new detection keeps the choices
                // the user already made.
                auto* row = new OllamaModelRow(model, idLabel, m_enabledModelIDs.contains(model.id));
                // The id is copied into a local QString, so the lambda captures its own copy
                // rather than a reference into the detection result.
                const QString id = model.id;
                connect(row->toggle, &QAbstractButton::toggled, this, [this, id](bool on) {
                    if (on)
                        m_enabledModelIDs.insert(id);
                    else
                        m_enabledModelIDs.remove(id);
                });
                column->addWidget(row);
            }
            break;
        }
    }
    m_body->addWidget(body);
    disarmOtherButtons();
    // Recomputed on every rebuild, since canSave depends on the detection result that just
    // changed.
    m_save->setEnabled(OllamaSheetModel::canSave(m_detection));
    // The body is created after the sheet's scheme was set, so it needs the scheme applied
    // explicitly.
    ColorSchemeAware::apply(body, colorScheme());
}

void OllamaConfigSheet::save() {
    // Checked again here, so a direct call to save() cannot write while canSave rejects the
    // detection.
    if (!OllamaSheetModel::canSave(m_detection))
        return;
    OllamaSheetModel::save(m_configStore, m_provider, m_detection->models, m_enabledModelIDs);
    // accept() runs only after the store has been written, and it closes the sheet with an
    // accepted result.
    accept();
}
