#pragma once

#include "config/ColorScheme.h"
#include "updates/AppUpdateAvailability.h"
#include "updates/AppUpdateInstallPhase.h"
#include "updates/AppUpdateRelease.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;
class SmallSpinner;
class SymbolIconView;
class AppUpdateCloseButton;
class AppUpdateInstallButton;
class AppUpdateProgressBar;
class AppUpdateVersionPill;
class AppUpdateWrappingText;

// The modal update card over a dimmed window: the running and the latest version, the release
// notes and the installation with its progress. It fills its parent; the card is centred.
// dismissRequested is the dismiss action (close button, backdrop click), installRequested the
// install action.
class AppUpdateDialog : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        ColorScheme colorScheme = ColorScheme::light;
        QString currentVersion;
        std::optional<AppUpdateRelease> release;
        AppUpdateAvailability availability;
        AppUpdateInstallPhase installPhase;
        bool operator==(const Inputs&) const = default;
    };

    enum class Footer { checking, install, progress, upToDate };

    static constexpr int cardWidth = 380;
    static inline const QString productName = QStringLiteral("quorvi");

    explicit AppUpdateDialog(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    // Whether the close button shows and a backdrop click dismisses: never while an install
    // runs, nor for a mandatory release in idle; always in failed, so that a copy that cannot
    // update itself never locks the window.
    bool isDismissible() const;
    Footer footer() const;
    double progressValue() const;

    QRect cardRect() const;
    QWidget* card() const { return m_card; }
    AppUpdateCloseButton* closeButton() const { return m_closeButton; }
    AppUpdateInstallButton* installButton() const { return m_installButton; }
    SmallSpinner* spinner() const { return m_spinner; }
    QWidget* notesSection() const { return m_notesSection; }
    QLabel* notesTitle() const { return m_notesTitle; }
    QList<AppUpdateWrappingText*> noteTexts() const { return m_noteTexts; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QList<AppUpdateVersionPill*> versionPills() const;

Q_SIGNALS:
    void dismissRequested();
    void installRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build();
    void refresh();
    void rebuildNotes(const QStringList& lines);
    void placeCard();

    Inputs m_inputs;
    bool m_built = false;
    bool m_pressOnBackdrop = false;
    QWidget* m_card = nullptr;
    QLabel* m_iconLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    AppUpdateVersionPill* m_currentPill = nullptr;
    SymbolIconView* m_arrow = nullptr;
    AppUpdateVersionPill* m_latestPill = nullptr;
    QWidget* m_notesSection = nullptr;
    QWidget* m_notesDivider = nullptr;
    QLabel* m_notesTitle = nullptr;
    QVBoxLayout* m_notesRows = nullptr;
    QList<QWidget*> m_noteRows;
    QList<AppUpdateWrappingText*> m_noteTexts;
    QStringList m_shownNotes;
    QWidget* m_footerDivider = nullptr;
    QWidget* m_checkingRow = nullptr;
    SmallSpinner* m_spinner = nullptr;
    QLabel* m_checkingLabel = nullptr;
    QWidget* m_installBox = nullptr;
    AppUpdateInstallButton* m_installButton = nullptr;
    QWidget* m_progressBox = nullptr;
    QLabel* m_statusLabel = nullptr;
    AppUpdateProgressBar* m_progressBar = nullptr;
    QWidget* m_upToDateRow = nullptr;
    SymbolIconView* m_checkmark = nullptr;
    QLabel* m_upToDateLabel = nullptr;
    AppUpdateCloseButton* m_closeButton = nullptr;
};
