/*
 * Builds a centred column of spinner, fixed text and an optional wait line between two stretches,
 * then paints the view from its Inputs. setInputs ignores equal inputs; otherwise restyle sets the
 * wait line and applies the scheme's secondary colour to both labels and the spinner.
 */
#include "main_window/LaunchingView.h"

#include "main_window/MainWindowStyle.h"
#include "ui_kit/SmallSpinner.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

LaunchingView::LaunchingView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("launchingView"));
    setAccessibleName(text);
    auto* layout = new QVBoxLayout(this);
    // Room around the indicator and the text, so that a window made as small as it goes never
    // presses the text against its edges.
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(14);
    layout->addStretch(1);
    m_spinner = new SmallSpinner(this);
    m_spinner->setObjectName(QStringLiteral("launchingSpinner"));
    m_spinner->setFixedSize(32, 32);  // the large indicator
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("launchingText"));
    m_label->setAccessibleName(text);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(MainWindowStyle::textFont(13));
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    m_waitLabel = new QLabel(this);
    m_waitLabel->setObjectName(QStringLiteral("launchingWaitText"));
    m_waitLabel->setTextFormat(Qt::PlainText);
    m_waitLabel->setFont(MainWindowStyle::textFont(13));
    m_waitLabel->setAlignment(Qt::AlignHCenter);
    m_waitLabel->setWordWrap(true);
    // Hidden until restyle sees a non-empty waitText.
    m_waitLabel->hide();
    layout->addWidget(m_waitLabel);
    layout->addStretch(1);
    // Applies the default inputs, so the colours are set even if setInputs is never called.
    restyle();
}

void LaunchingView::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    restyle();
}

void LaunchingView::restyle() {
    m_waitLabel->setText(m_inputs.waitText);
    m_waitLabel->setAccessibleName(m_inputs.waitText);
    // An empty waitText, as the gate passes when the store is not busy, hides the line and frees
    // its room.
    m_waitLabel->setVisible(!m_inputs.waitText.isEmpty());
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, MainWindowStyle::secondary(m_inputs.colorScheme));
    m_label->setPalette(palette);
    m_waitLabel->setPalette(palette);
    m_spinner->setColor(MainWindowStyle::secondary(m_inputs.colorScheme));
    // paintEvent reads the scheme, so a scheme change needs a repaint of the background too.
    update();
}

void LaunchingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole rectangle with the scheme's surface colour, so the screen is opaque in
    // either scheme.
    painter.fillRect(rect(), MainWindowStyle::surface(m_inputs.colorScheme));
}
