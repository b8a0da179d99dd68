#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// An X display of the test's own (Xvfb, no window manager), for what would disturb the tests
// sharing the standard one, as a change of the keyboard layout does. It ends with this.
class BareXDisplay {
public:
    BareXDisplay() {
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (m_server.waitForStarted(5000) && m_server.waitForReadyRead(10000))
            m_name = ":" + m_server.readLine().trimmed();
    }
    ~BareXDisplay() {
        m_server.terminate();
        m_server.waitForFinished(3000);
    }
    BareXDisplay(const BareXDisplay&) = delete;
    BareXDisplay& operator=(const BareXDisplay&) = delete;

    QByteArray name() const { return m_name; }

private:
    QProcess m_server;
    QByteArray m_name;
};
