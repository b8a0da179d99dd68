/*
 * Builds the update card once, then re-derives every visible part from a single Inputs value. The
 * constructor calls build, which creates all rows and keeps pointers to them, then refresh.
 * refresh shows or hides rows, restyles labels for the colour scheme, rebuilds the note rows and
 * calls placeCard; setInputs runs refresh only when the inputs changed. placeCard measures the
 * card's layout at the fixed card width, fixes its height, centres it and pins the close button,
 * which lives outside the layout. The dialog itself paints the dimmed backdrop, the card's shadow,
 * fill and border and the note dots, and turns backdrop clicks into dismissRequested.
 */
#include "updates/views/AppUpdateDialog.h"

#include "config/AppFont.h"
#include "ui_kit/SmallSpinner.h"
#include "ui_kit/SymbolIconView.h"
#include "updates/views/AppUpdateCardParts.h"
#include "updates/views/UpdateShadow.h"
#include "updates/views/UpdateViewPalette.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

using namespace UpdateViewPalette;

namespace {

constexpr int kIconSide = 88;

QLabel* makeLabel(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Plain text, so version strings and note lines are never read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void styleLabel(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    // The colour goes through the palette's WindowText role, which QLabel uses for its text.
    label->setPalette(palette);
}

void setText(QLabel* label, const QString& text) {
    label->setText(text);
    // Keeps the accessible name in step with the visible text.
    label->setAccessibleName(text);
}

QWidget* makeDivider(QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedHeight(1);
    // A 1-point strip filled with the palette's Window colour, which paintDivider sets per scheme.
    divider->setAutoFillBackground(true);
    return divider;
}

void paintDivider(QWidget* line, ColorScheme scheme) {
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, UpdateViewPalette::divider().resolve(scheme));
    line->setPalette(palette);
}

// The application's own image, rounded to radius 20 at 88 points.
QPixmap appIcon(qreal devicePixelRatio) {
    // Sized in device pixels and tagged with the ratio, so it draws sharp at 88 logical points: at
    // ratio 2 the buffer is 176 by 176.
    QPixmap pixmap(QSize(kIconSide, kIconSide) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Transparent first so the corners outside the rounded clip stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kIconSide, kIconSide), 20, 20);
    painter.setClipPath(clip);
    QSvgRenderer renderer(QStringLiteral(":/zumvel/updates/app-icon.svg"));
    renderer.render(&painter, QRectF(0, 0, kIconSide, kIconSide));
    return pixmap;
}

// Drops the cached sizes of a layout, its nested layouts and its widgets, so that a measure
// made before the next event loop turn sees rows that were just added or changed.
void invalidateAll(QLayout* layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Nested layouts hold no widget of their own, so they are only recursed into.
        if (QLayout* nested = item->layout()) {
            invalidateAll(nested);
        } else if (QWidget* widget = item->widget()) {
            widget->updateGeometry();
            // The layout item keeps its own copy of the widget's size hints, so it is cleared as
            // well.
            item->invalidate();
            // A widget with its own layout, such as a note row, is walked too so its children are
            // measured again.
            if (widget->layout())
                invalidateAll(widget->layout());
        }
    }
}

}  // namespace

AppUpdateDialog::AppUpdateDialog(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("appUpdateDialog"));
    setAccessibleName(QStringLiteral("更新"));
    // build must run before refresh, which dereferences every widget pointer build creates.
    build();
    if (parent)
        setGeometry(parent->rect());
    refresh();
}

void AppUpdateDialog::build() {
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("appUpdateCard"));
    m_card->setFixedWidth(cardWidth);
    auto* cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    // No constraint, so the layout does not resize the card on its own; placeCard sets its height.
    cardLayout->setSizeConstraint(QLayout::SetNoConstraint);

    // Header: icon, product name and the version row.
    auto* header = new QWidget(m_card);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(28, 20, 28, 24);
    headerLayout->setSpacing(16);
    m_iconLabel = new QLabel(header);
    m_iconLabel->setObjectName(QStringLiteral("appUpdateIcon"));
    m_iconLabel->setFixedSize(kIconSide, kIconSide);
    m_iconLabel->setPixmap(appIcon(devicePixelRatioF()));
    // The effect is parented to the label, so it is deleted along with it.
    auto* iconShadow = new QGraphicsDropShadowEffect(m_iconLabel);
    iconShadow->setColor(black(0.15));
    iconShadow->setBlurRadius(16);
    iconShadow->setOffset(0, 4);
    m_iconLabel->setGraphicsEffect(iconShadow);
    headerLayout->addWidget(m_iconLabel, 0, Qt::AlignHCenter);
    auto* titleStack = new QVBoxLayout;
    titleStack->setSpacing(8);
    m_nameLabel = makeLabel(header, QStringLiteral("appUpdateProductName"));
    setText(m_nameLabel, productName);
    titleStack->addWidget(m_nameLabel, 0, Qt::AlignHCenter);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(12);
    // Stretches on both sides centre the pills and the arrow.
    versionRow->addStretch();
    m_currentPill = new AppUpdateVersionPill(header);
    m_currentPill->setObjectName(QStringLiteral("appUpdateCurrentVersion"));
    m_arrow = new SymbolIconView(header);
    m_arrow->setSymbolName(QStringLiteral("arrow.right"));
    m_arrow->setSymbolSize(11);
    m_arrow->setFixedSize(11, 11);
    m_latestPill = new AppUpdateVersionPill(header);
    m_latestPill->setObjectName(QStringLiteral("appUpdateLatestVersion"));
    versionRow->addWidget(m_currentPill, 0, Qt::AlignVCenter);
    versionRow->addWidget(m_arrow, 0, Qt::AlignVCenter);
    versionRow->addWidget(m_latestPill, 0, Qt::AlignVCenter);
    versionRow->addStretch();
    titleStack->addLayout(versionRow);
    headerLayout->addLayout(titleStack);
    cardLayout->addWidget(header);

    // Notes: a divider, the title and one row per line.
    m_notesSection = new QWidget(m_card);
    m_notesSection->setObjectName(QStringLiteral("appUpdateNotes"));
    auto* notesOuter = new QVBoxLayout(m_notesSection);
    notesOuter->setContentsMargins(0, 0, 0, 0);
    notesOuter->setSpacing(0);
    m_notesDivider = makeDivider(m_notesSection);
    notesOuter->addWidget(m_notesDivider);
    auto* notesInner = new QVBoxLayout;
    notesInner->setContentsMargins(28, 18, 28, 18);
    notesInner->setSpacing(10);
    m_notesTitle = makeLabel(m_notesSection, QStringLiteral("appUpdateNotesTitle"));
    // Left aligned, overriding the centring that makeLabel sets.
    m_notesTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setText(m_notesTitle, QStringLiteral("更新内容"));
    notesInner->addWidget(m_notesTitle);
    // Kept as a member so rebuildNotes can add and remove rows later.
    m_notesRows = new QVBoxLayout;
    m_notesRows->setSpacing(10);
    m_notesRows->setContentsMargins(0, 0, 0, 0);
    notesInner->addLayout(m_notesRows);
    notesOuter->addLayout(notesInner);
    cardLayout->addWidget(m_notesSection);

    // Footer: a divider and one of four rows.
    m_footerDivider = makeDivider(m_card);
    cardLayout->addWidget(m_footerDivider);

    // All footer rows sit in the card layout; refresh makes only the one chosen by footer visible.
    m_checkingRow = new QWidget(m_card);
    auto* checkingLayout = new QHBoxLayout(m_checkingRow);
    checkingLayout->setContentsMargins(0, 18, 0, 18);
    checkingLayout->setSpacing(8);
    checkingLayout->addStretch();
    m_spinner = new SmallSpinner(m_checkingRow);
    m_spinner->setObjectName(QStringLiteral("appUpdateSpinner"));
    checkingLayout->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_checkingLabel = makeLabel(m_checkingRow, QStringLiteral("appUpdateCheckingLabel"));
    setText(m_checkingLabel, QStringLiteral("正在检查更新…"));
    checkingLayout->addWidget(m_checkingLabel, 0, Qt::AlignVCenter);
    checkingLayout->addStretch();
    cardLayout->addWidget(m_checkingRow);

    m_installBox = new QWidget(m_card);
    auto* installLayout = new QVBoxLayout(m_installBox);
    installLayout->setContentsMargins(28, 18, 28, 18);
    m_installButton = new AppUpdateInstallButton(m_installBox);
    // Clicks are forwarded as installRequested; the dialog starts nothing itself.
    connect(m_installButton, &QAbstractButton::clicked, this, &AppUpdateDialog::installRequested);
    installLayout->addWidget(m_installButton);
    cardLayout->addWidget(m_installBox);

    m_progressBox = new QWidget(m_card);
    auto* progressLayout = new QVBoxLayout(m_progressBox);
    progressLayout->setContentsMargins(28, 18, 28, 18);
    progressLayout->setSpacing(10);
    m_statusLabel = makeLabel(m_progressBox, QStringLiteral("appUpdateStatus"));
    progressLayout->addWidget(m_statusLabel);
    m_progressBar = new AppUpdateProgressBar(m_progressBox);
    m_progressBar->setObjectName(QStringLiteral("appUpdateProgress"));
    progressLayout->addWidget(m_progressBar);
    cardLayout->addWidget(m_progressBox);

    m_upToDateRow = new QWidget(m_card);
    auto* upToDateLayout = new QHBoxLayout(m_upToDateRow);
    upToDateLayout->setContentsMargins(0, 18, 0, 18);
    upToDateLayout->setSpacing(6);
    upToDateLayout->addStretch();
    m_checkmark = new SymbolIconView(m_upToDateRow);
    m_checkmark->setSymbolName(QStringLiteral("checkmark.circle.fill"));
    m_checkmark->setSymbolSize(15);
    m_checkmark->setFixedSize(15, 15);
    m_checkmark->setColor(successGreen());
    upToDateLayout->addWidget(m_checkmark, 0, Qt::AlignVCenter);
    m_upToDateLabel = makeLabel(m_upToDateRow, QStringLiteral("appUpdateUpToDate"));
    setText(m_upToDateLabel, QStringLiteral("已是最新版本"));
    upToDateLayout->addWidget(m_upToDateLabel, 0, Qt::AlignVCenter);
    upToDateLayout->addStretch();
    cardLayout->addWidget(m_upToDateRow);

    // Not added to any layout: placeCard moves it to the card's top-right corner, over the header.
    m_closeButton = new AppUpdateCloseButton(m_card);
    connect(m_closeButton, &QAbstractButton::clicked, this, &AppUpdateDialog::dismissRequested);
    // placeCard returns early until this is set.
    m_built = true;
}

void AppUpdateDialog::setInputs(const Inputs& inputs) {
    // Equal inputs return early, so repeated identical updates cost no rebuild or relayout.
    if (m_inputs == inputs)
        return;
    m_inputs = inputs;
    refresh();
}

bool AppUpdateDialog::isDismissible() const {
    const AppUpdateInstallPhase::Kind phase = m_inputs.installPhase.kind;
    // failed is checked first, so a failed install can be closed even for a mandatory release.
    if (phase == AppUpdateInstallPhase::Kind::failed)
        return true;
    if (m_inputs.release && m_inputs.release->mandatory)
        return false;
    // Otherwise only idle allows closing; any other phase returns false.
    return phase == AppUpdateInstallPhase::Kind::idle;
}

AppUpdateDialog::Footer AppUpdateDialog::footer() const {
    // checking wins over everything, even when a release is already known.
    if (m_inputs.availability.kind == AppUpdateAvailability::Kind::checking)
        return Footer::checking;
    if (m_inputs.release)
        return m_inputs.installPhase.isIdleOrFailed() ? Footer::install : Footer::progress;
    // No release and not checking means the running version is current.
    return Footer::upToDate;
}

double AppUpdateDialog::progressValue() const {
    // Fixed points for phases that report no fraction: preparing 0.08, installing 0.92.
    // downloading uses its reported fraction, or 0 when none is known, and the bar clamps the
    // result to 0…1.
    switch (m_inputs.installPhase.kind) {
        case AppUpdateInstallPhase::Kind::preparing:
            return 0.08;
        case AppUpdateInstallPhase::Kind::downloading:
            return m_inputs.installPhase.progress.value_or(0);
        case AppUpdateInstallPhase::Kind::installing:
            return 0.92;
        case AppUpdateInstallPhase::Kind::relaunching:
            return 1.0;
        default:
            return 0;
    }
}

QList<AppUpdateVersionPill*> AppUpdateDialog::versionPills() const {
    QList<AppUpdateVersionPill*> pills{m_currentPill};
    // isHidden reads the pill's own hidden flag, so this works before the dialog is shown, when
    // isVisible would be false for both.
    if (!m_latestPill->isHidden())
        pills.append(m_latestPill);
    return pills;
}

void AppUpdateDialog::refresh() {
    const ColorScheme scheme = m_inputs.colorScheme;
    const QColor primary = primaryText().resolve(scheme);
    const QColor muted = mutedText().resolve(scheme);
    styleLabel(m_nameLabel, AppFont::systemFont(24, QFont::Bold), primary);

    const bool hasRelease = m_inputs.release.has_value();
    if (hasRelease) {
        // With no release only the current pill shows, with the longer label; the latest pill
        // keeps its old values but is hidden below.
        m_currentPill->set(QStringLiteral("当前"), m_inputs.currentVersion, false, scheme);
        m_latestPill->set(QStringLiteral("最新"), m_inputs.release->version, true, scheme);
    } else {
        m_currentPill->set(QStringLiteral("当前版本"), m_inputs.currentVersion, false, scheme);
    }
    m_arrow->setColor(amberAccent());
    m_arrow->setVisible(hasRelease);
    m_latestPill->setVisible(hasRelease);

    m_notesSection->setVisible(hasRelease);
    paintDivider(m_notesDivider, scheme);
    paintDivider(m_footerDivider, scheme);
    styleLabel(m_notesTitle, AppFont::systemFont(13, QFont::DemiBold), secondaryText().resolve(scheme));
    // An empty list when there is no release deletes any note rows left from an earlier release.
    rebuildNotes(hasRelease ? m_inputs.release->noteLines() : QStringList());
    // rebuildNotes skips unchanged lines, so existing rows are restyled here to follow a colour
    // scheme change.
    for (AppUpdateWrappingText* text : m_noteTexts)
        text->set(text->text(), AppFont::systemFont(15, QFont::Medium), primary);

    // The four visibility checks below are exclusive, so exactly one footer row is visible.
    const Footer shown = footer();
    m_checkingRow->setVisible(shown == Footer::checking);
    m_installBox->setVisible(shown == Footer::install);
    m_progressBox->setVisible(shown == Footer::progress);
    m_upToDateRow->setVisible(shown == Footer::upToDate);
    m_spinner->setColor(muted);
    styleLabel(m_checkingLabel, AppFont::systemFont(15, QFont::DemiBold), muted);
    styleLabel(m_statusLabel, AppFont::systemFont(14, QFont::DemiBold), muted);
    // The status text and the bar are updated even while hidden, so they are current when the
    // progress row appears.
    setText(m_statusLabel, m_inputs.installPhase.statusText());
    m_progressBar->set(progressValue(), scheme);
    styleLabel(m_upToDateLabel, AppFont::systemFont(15, QFont::DemiBold), muted);

    m_closeButton->setColorScheme(scheme);
    // Follows the same rule that mouseReleaseEvent uses for backdrop clicks.
    m_closeButton->setVisible(isDismissible());
    // Rows may have appeared or vanished above, so the card is measured and centred again.
    placeCard();
    update();
}

void AppUpdateDialog::rebuildNotes(const QStringList& lines) {
    if (lines == m_shownNotes)
        return;
    m_shownNotes = lines;
    // Deleting a row also deletes its dot and text children and takes it out of m_notesRows.
    qDeleteAll(m_noteRows);
    m_noteRows.clear();
    m_noteTexts.clear();
    for (const QString& line : lines) {
        auto* row = new QWidget(m_notesSection);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        // The amber dot, 5 points, moved down by 7 to sit on the first line.
        auto* dot = new QWidget(row);
        // The dot widget paints nothing; it reserves 5 points of width and marks where paintEvent
        // draws the amber circle.
        dot->setFixedSize(5, 12);
        dot->setObjectName(QStringLiteral("appUpdateNoteDot"));
        layout->addWidget(dot, 0, Qt::AlignTop);
        auto* text = new AppUpdateWrappingText(row);
        text->setObjectName(QStringLiteral("appUpdateNoteLine"));
        text->set(line, AppFont::systemFont(15, QFont::Medium), primaryText().resolve(m_inputs.colorScheme));
        // Stretch 1 gives the text all the width left after the dot and the 10-point spacing.
        layout->addWidget(text, 1, Qt::AlignTop);
        m_notesRows->addWidget(row);
        // Children added to a parent that is already shown stay hidden until shown explicitly.
        row->show();
        m_noteRows.append(row);
        m_noteTexts.append(text);
    }
}

QRect AppUpdateDialog::cardRect() const {
    return m_card->geometry();
}

void AppUpdateDialog::placeCard() {
    if (!m_built)
        return;
    // Rows come and go and notes change their text: drop every cached size before measuring.
    QLayout* layout = m_card->layout();
    invalidateAll(layout);
    // Wrapping notes make the layout height-for-width, so it is measured at the fixed 380-point
    // width; otherwise the plain size hint is used.
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(cardWidth) : layout->totalSizeHint().height();
    m_card->setFixedHeight(height);
    // Activating now places the children at once, so cardRect and the dot positions read in
    // paintEvent are current.
    layout->activate();
    // Centred: a 1000 by 700 dialog with a card 500 high puts the card at (310, 100).
    m_card->move((width() - cardWidth) / 2, (this->height() - height) / 2);
    // 10 in from the card's top-right corner: x = 380 - 10 - 42 = 328, y = 10.
    m_closeButton->move(cardWidth - 10 - AppUpdateCloseButton::side, 10);
    // Kept above the header, which it overlaps.
    m_closeButton->raise();
}

void AppUpdateDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void AppUpdateDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = m_inputs.colorScheme == ColorScheme::dark;
    // Dims the parent more strongly in dark mode.
    painter.fillRect(rect(), black(dark ? 0.42 : 0.24));
    const QRectF card = QRectF(cardRect());
    // Drawn first, so the card fill covers it.
    UpdateShadow::paint(painter, card, 20, black(0.30), 40, QPointF(0, 20));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dark ? rgb(0.12, 0.12, 0.12) : white(1));
    painter.drawRoundedRect(card, 20, 20);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(dark ? white(0.10) : black(0.08), 1));
    // Inset by half a point so the 1-point border falls inside the card's edge instead of
    // straddling it.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    // The note dots.
    painter.setPen(Qt::NoPen);
    painter.setBrush(amberAccent());
    for (QWidget* row : m_noteRows) {
        // Dots are found by the object name set in rebuildNotes; rows without one are skipped.
        const QWidget* dot = row->findChild<QWidget*>(QStringLiteral("appUpdateNoteDot"));
        if (!dot)
            continue;
        // The dots are painted on the dialog beneath the card's children, so each dot's origin is
        // mapped into dialog coordinates.
        const QPoint topLeft = dot->mapTo(this, QPoint(0, 0));
        painter.drawEllipse(QRectF(topLeft.x(), topLeft.y() + 7, 5, 5));
    }
}

void AppUpdateDialog::mousePressEvent(QMouseEvent* event) {
    // Only a left press outside the card can start a dismiss.
    m_pressOnBackdrop = event->button() == Qt::LeftButton && !cardRect().contains(event->position().toPoint());
    event->accept();
}

void AppUpdateDialog::mouseReleaseEvent(QMouseEvent* event) {
    const bool onBackdrop = !cardRect().contains(event->position().toPoint());
    // Press and release must both fall on the backdrop, so a drag that starts inside the card and
    // ends outside does not close it.
    if (m_pressOnBackdrop && onBackdrop && event->button() == Qt::LeftButton && isDismissible())
        Q_EMIT dismissRequested();
    m_pressOnBackdrop = false;
    // Accepted so the click does not pass on to the parent.
    event->accept();
}
