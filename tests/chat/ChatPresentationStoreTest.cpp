/*
 * Checks that the store signals isDetached only when the value really changes, and that the
 * property reads back the stored value.
 */
#include "chat/ChatPresentationStore.h"

#include <QVariant>


#include <gtest/gtest.h>

TEST(ChatPresentationStoreTest, PublishesOnlyRealChanges) {
    ChatPresentationStore store;
    QList<bool> seen;
    QObject::connect(&store, &ChatPresentationStore::isDetachedChanged, [&](bool value) { seen.append(value); });

    // The store starts undetached, so setting false emits nothing.
    store.setDetached(false);
    EXPECT_TRUE(seen.isEmpty());

    store.toggleDetached();
    store.toggleDetached();
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    EXPECT_FALSE(store.isDetached());

    store.setDetached(true);
    // A repeated true changes nothing, so the count stays at three.
    store.setDetached(true);
    EXPECT_EQ(seen.size(), 3);
    EXPECT_TRUE(store.property("isDetached").toBool());
}
