#include "TestSupport.h"
#include "platform/desktops/DeferredHotKeyService.h"
#include "platform/fakes/FakeGlobalHotKeyService.h"

#include <QSignalSpy>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Registration = FakeGlobalHotKeyService::Registration;
constexpr HotKeyIdentifier panelKey{0x5a554d56, 1};
constexpr HotKeyIdentifier otherKey{0x5a554d56, 2};

// The answer the choice waits for, given by the test.
class Answer : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void given();
};

DeferredHotKeyService::Choice chooseOnceAnswered(Answer* answer, std::unique_ptr<GlobalHotKeyService> service) {
    co_await qCoro(answer, &Answer::given);
    co_return std::move(service);
}

// While the session's answers are awaited the key is held back, not refused; once the choice has
// come the latest key of each identifier is registered on the chosen service and its outcome told,
// and presses come through.
TEST(DeferredHotKeyServiceTest, KeysRegisteredBeforeTheChoiceAreMadeOnTheChosenService) {
    Answer answer;
    auto chosen = std::make_unique<FakeGlobalHotKeyService>();
    FakeGlobalHotKeyService* fake = chosen.get();
    DeferredHotKeyService service(chooseOnceAnswered(&answer, std::move(chosen)));
    fake->limitedToX11Windows = true;
    QSignalSpy answered(&service, &GlobalHotKeyService::desktopBindingChanged);
    EXPECT_TRUE(service.startListening());
    EXPECT_TRUE(service.registerHotKey(panelKey, 49, 0x800));
    EXPECT_TRUE(service.registerHotKey(panelKey, 6, 0x1100));
    EXPECT_TRUE(service.registerHotKey(otherKey, 49, 0x800));
    service.unregisterHotKey(otherKey);
    EXPECT_FALSE(service.isChosen());
    EXPECT_FALSE(service.isLimitedToX11Windows());
    EXPECT_TRUE(fake->registrations.isEmpty());

    Q_EMIT answer.given();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return service.isChosen(); }));
    EXPECT_TRUE(fake->listening);
    // What the chosen service says of its key (an X11 grab in a Wayland session: X11 windows only).
    EXPECT_TRUE(service.isLimitedToX11Windows());
    EXPECT_EQ(fake->registrations, (QList<Registration>{{panelKey, 6, 0x1100}}));
    ASSERT_EQ(answered.count(), 1);
    EXPECT_EQ(answered.first().at(0).value<HotKeyIdentifier>(), panelKey);
    EXPECT_FALSE(answered.first().at(1).value<std::optional<GlobalHotKeyService::Error>>());

    QSignalSpy presses(&service, &GlobalHotKeyService::hotKeyPressed);
    fake->press(panelKey);
    EXPECT_EQ(presses.count(), 1);
    // Later registrations go to the chosen service at once, and its refusals come back.
    fake->registerFailure = 10;
    const auto refused = service.registerHotKey(panelKey, 49, 0x800);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 10);
}

// A key the user gives where the desktop keeps it (GNOME's settings) comes through from the chosen
// service: the application's setting follows it.
TEST(DeferredHotKeyServiceTest, AKeyTheDesktopMovedComesThroughFromTheChosenService) {
    Answer answer;
    auto chosen = std::make_unique<FakeGlobalHotKeyService>();
    FakeGlobalHotKeyService* fake = chosen.get();
    DeferredHotKeyService service(chooseOnceAnswered(&answer, std::move(chosen)));
    EXPECT_TRUE(service.registerHotKey(panelKey, 6, 0x1100));
    Q_EMIT answer.given();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return service.isChosen(); }));

    QSignalSpy moved(&service, &GlobalHotKeyService::desktopKeyChanged);
    Q_EMIT fake->desktopKeyChanged(panelKey, 16, 0x1100);
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.first().at(0).value<HotKeyIdentifier>(), panelKey);
    EXPECT_EQ(moved.first().at(1).toUInt(), 16u);
    EXPECT_EQ(moved.first().at(2).toUInt(), 0x1100u);
}

// A held key the chosen service refuses is told as refused once the choice has come; a choice that
// gives no service leaves every key unheld, saying so.
TEST(DeferredHotKeyServiceTest, RefusalsAndNoServiceAreToldOnceChosen) {
    for (const bool serviceGiven : {true, false}) {
        SCOPED_TRACE(serviceGiven ? "the chosen service refuses" : "no service");
        Answer answer;
        auto chosen = std::make_unique<FakeGlobalHotKeyService>();
        chosen->registerFailure = 10;
        DeferredHotKeyService service(chooseOnceAnswered(&answer, serviceGiven ? std::move(chosen) : nullptr));
        QSignalSpy answered(&service, &GlobalHotKeyService::desktopBindingChanged);
        EXPECT_TRUE(service.registerHotKey(panelKey, 49, 0x800));
        Q_EMIT answer.given();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return answered.count() > 0; }));
        const auto error = answered.first().at(1).value<std::optional<GlobalHotKeyService::Error>>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status, serviceGiven ? 10 : -1);
        EXPECT_FALSE(service.registerHotKey(panelKey, 49, 0x800));
    }
}

}  // namespace

#include "DeferredHotKeyServiceTest.moc"
