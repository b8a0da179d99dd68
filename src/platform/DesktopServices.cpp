#include "platform/DesktopServices.h"

#include "platform/AccessibilityTrust.h"
#include "platform/AppLog.h"
#include "platform/FakeAccessibilityTrust.h"
#include "platform/FakeActiveWindowSource.h"
#include "platform/FakeGlobalHotKeyService.h"
#include "platform/FakeGlobalInputMonitor.h"
#include "platform/FakeKeystrokeInjector.h"
#include "platform/FakePasteboard.h"

namespace {

std::unique_ptr<DesktopServices>& sharedServices() {
    static std::unique_ptr<DesktopServices> services;
    return services;
}

}  // namespace

DesktopServices::~DesktopServices() = default;

void DesktopServices::setShared(std::unique_ptr<DesktopServices> services) {
    sharedServices() = std::move(services);
}

DesktopServices& DesktopServices::shared() {
    auto& services = sharedServices();
    if (!services) {
        AppLog::warning(u"DesktopServices", QStringLiteral("no desktop services installed; using inert ones"));
        services = makeFakes();
    }
    return *services;
}

std::unique_ptr<DesktopServices> DesktopServices::makeFakes() {
    auto services = std::make_unique<DesktopServices>();
    services->hotKeys = std::make_unique<FakeGlobalHotKeyService>();
    services->activeWindows = std::make_unique<FakeActiveWindowSource>();
    services->keystrokes = std::make_unique<FakeKeystrokeInjector>();
    services->pasteboard = std::make_unique<FakePasteboard>();
    services->inputMonitor = std::make_unique<FakeGlobalInputMonitor>();
    services->accessibilityTrust = std::make_unique<FakeAccessibilityTrust>();
    return services;
}
