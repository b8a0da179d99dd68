// The backend's call to a provider held while its client does not read: a paused call takes
// nothing of the provider's stream, and a stream that ends meanwhile is finished once the call
// goes on.
#include "BackendProcess.h"
#include "FakeProviders.h"
#include "TestSupport.h"
#include "backend/server/ChatRequest.h"
#include "backend/server/ProviderCall.h"
#include "backend/server/ProviderRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace {

using TestSupport::waitUntil;

TEST(ProviderCallTest, APausedCallTakesNothingAndAStreamThatEndedMeanwhileFinishesWhenItGoesOn) {
    FakeProvider provider(FakeProvider::Dialect::ChatCompletions);
    ASSERT_TRUE(provider.start());
    provider.setScript({.text = {"held ", "while ", "paused"}});
    const Expected<ChatRequest, QString> chat = ChatRequest::fromJson(BackendProcess::chatBody(provider.modelConfig()));
    ASSERT_TRUE(chat) << chat.error().toStdString();
    const Expected<ProviderRequest, QString> request = ProviderRequest::build(chat.value());
    ASSERT_TRUE(request) << request.error().toStdString();

    QNetworkAccessManager network;
    bool replyFinished = false;
    QObject::connect(&network, &QNetworkAccessManager::finished, [&] { replyFinished = true; });
    ProviderCall call(network, request.value());
    QString text;
    bool succeeded = false;
    QString failure;
    QObject::connect(&call, &ProviderCall::textReceived, [&](const QString& piece) { text += piece; });
    QObject::connect(&call, &ProviderCall::succeeded, [&] { succeeded = true; });
    QObject::connect(&call, &ProviderCall::failed, [&](int, const QString& message) { failure = message; });
    call.pause();
    call.start();
    // The whole stream, its end included, has come to the network layer.
    ASSERT_TRUE(waitUntil([&] { return replyFinished; }));
    EXPECT_TRUE(text.isEmpty()) << "taken while paused: " << text.toStdString();
    EXPECT_FALSE(succeeded) << "finished while paused";

    call.resume();
    ASSERT_TRUE(waitUntil([&] { return succeeded || !failure.isEmpty(); })) << "never finished";
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(text, QStringLiteral("held while paused"));
}

}  // namespace
