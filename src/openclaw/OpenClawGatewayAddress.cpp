#include "openclaw/OpenClawGatewayAddress.h"

#include <QStringList>
#include <QUrl>

#include <array>

namespace {

using GatewayAddressError = OpenClawGatewayAddress::GatewayAddressError;

constexpr std::array<QLatin1StringView, 4> kKnownSchemes = {QLatin1StringView("ws"), QLatin1StringView("wss"),
                                                            QLatin1StringView("http"), QLatin1StringView("https")};

QString removeLeadingSlashes(QString text) {
    qsizetype n = 0;
    while (n < text.size() && text[n] == u'/')
        ++n;
    return text.mid(n);
}

// Every character is a Unicode number (ASCII digits included); false for empty text.
bool isNumeric(const QString& text) {
    if (text.isEmpty())
        return false;
    for (char32_t c : text.toUcs4()) {
        if (!QChar::isNumber(c))
            return false;
    }
    return true;
}

QString webSocketScheme(const QString& scheme) {
    const QString lower = scheme.toLower();
    return lower == u"https" || lower == u"wss" ? QStringLiteral("wss") : QStringLiteral("ws");
}

}  // namespace

Expected<QString, GatewayAddressError> OpenClawGatewayAddress::normalizeGatewayAddress(const QString& typed) {
    QString address = typed.trimmed();
    if (address.isEmpty())
        return unexpected(GatewayAddressError::empty);
    address.replace(QChar(0xFF1A), u':');
    address.replace(QChar(0xFF0F), u'/');

    // A known scheme counts only when its colon follows directly, so "wss:" is never "ws".
    QString scheme;
    QString rest;
    for (QLatin1StringView known : kKnownSchemes) {
        if (known.size() < address.size() && address.left(known.size()).toLower() == known &&
            address[known.size()] == u':') {
            scheme = known;
            break;
        }
    }
    if (!scheme.isEmpty()) {
        rest = removeLeadingSlashes(address.mid(scheme.size() + 1).trimmed());
        if (rest.isEmpty())
            return unexpected(GatewayAddressError::invalid);
    } else {
        if (address.contains(QLatin1String("://")))
            return unexpected(GatewayAddressError::invalid);
        scheme = QStringLiteral("ws");
        rest = address;
    }

    rest = removeLeadingSlashes(rest.trimmed());
    if (rest.startsWith(u':'))
        rest.remove(0, 1);
    // A bare port means the gateway on this computer.
    if (const QString port = rest.trimmed(); isNumeric(port))
        rest = QStringLiteral("127.0.0.1:") + port;

    // "host/port[/path]": a slash typed where the port's colon belongs.
    if (!rest.contains(u':')) {
        const QStringList pieces = rest.split(u'/', Qt::SkipEmptyParts);
        if (pieces.size() >= 2 && !pieces[0].trimmed().isEmpty() && isNumeric(pieces[1].trimmed())) {
            QString repaired = pieces[0].trimmed() + u':' + pieces[1].trimmed();
            if (pieces.size() > 2)
                repaired += u'/' + pieces.mid(2).join(u'/');
            rest = repaired;
        }
    }

    const QString candidate = webSocketScheme(scheme) + QStringLiteral("://") + rest;
    QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() < 0)
        return unexpected(GatewayAddressError::invalid);
    url.setScheme(webSocketScheme(url.scheme()));
    const QString formed = url.toString();
    return formed.isEmpty() ? candidate : formed;
}

QString OpenClawGatewayAddress::description(GatewayAddressError error) {
    switch (error) {
        case GatewayAddressError::empty:
            return QStringLiteral("请输入 OpenClaw 地址。");
        case GatewayAddressError::invalid:
            break;
    }
    return QStringLiteral(
        "地址格式无效，请填写主机和端口，例如 127.0.0.1:18789。应用会自动补全为可连接的 ws:// 地址。");
}
