#pragma once

#include "config/ModelProvider.h"
#include "settings/model/ColorSchemeAware.h"

#include <QImage>
#include <QWidget>

#include <functional>

// A provider's logo in a square, tinted by its icon style, or its fallback symbol
// ("gearshape" when it has none) in a muted colour when no logo image is found.
class ProviderAvatarView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    // Finds a logo image by asset name; a null image means none. No logo ships with the
    // application, so the standard lookup finds only images added to its resources.
    using LogoLookup = std::function<QImage(const QString& assetName)>;
    static void setLogoLookup(LogoLookup lookup);
    static QImage findLogo(const QString& assetName);

    ProviderAvatarView(const ModelProvider& provider, int size, QWidget* parent = nullptr);
    void setProvider(const ModelProvider& provider);

    // What is drawn: the logo's rectangle (empty when the symbol stands in) and the symbol.
    QRectF logoRect() const;
    QString symbolName() const;
    static qreal logoFactor(const QString& providerID) { return providerID == u"xai" ? 0.76 : 1.0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    ModelProvider m_provider;
    int m_size;
    QImage m_logo;
};
