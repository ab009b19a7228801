// Publish/subscribe channels.
#include <tovi/core/pubsub.h>

#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/mutex.h>

struct ToviPubSubSubscription {
    ToviPubSubCallback callback;
    void* callback_context;
    ToviPubSubSubscription* next;
};

struct ToviPubSub {
    ToviPubSubSubscription* items;  // newest first
    ToviMutex* mutex;
};

ToviPubSub* tovi_pubsub_alloc(void) {
    // Zeroed memory leaves items NULL, which is the empty list.
    ToviPubSub* pubsub = (ToviPubSub*)calloc(1, sizeof(ToviPubSub));
    pubsub->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    return pubsub;
}

ToviPubSubSubscription* tovi_pubsub_subscribe(ToviPubSub* pubsub, ToviPubSubCallback callback,
                                              void* context) {
    tovi_check(pubsub);
    tovi_check(callback);
    ToviPubSubSubscription* item = (ToviPubSubSubscription*)calloc(1, sizeof(ToviPubSubSubscription));
    // The item is filled in before it is linked, so a publish cannot meet it without its callback.
    item->callback = callback;
    item->callback_context = context;
    tovi_check(tovi_mutex_acquire(pubsub->mutex, ToviWaitForever) == ToviStatusOk);
    // Subscribing A and then B gives the list B, A, so publish calls B first.
    item->next = pubsub->items;
    pubsub->items = item;
    tovi_check(tovi_mutex_release(pubsub->mutex) == ToviStatusOk);
    return item;
}

// Callbacks run in the calling task with the mutex held, so the list cannot change during the
// walk. The mutex is not recursive: a callback that subscribes or publishes on the same channel
// would wait for ever. In an interrupt the acquire returns an error and the check fails.
void tovi_pubsub_publish(ToviPubSub* pubsub, void* message) {
    tovi_check(pubsub);
    tovi_check(tovi_mutex_acquire(pubsub->mutex, ToviWaitForever) == ToviStatusOk);
    for (ToviPubSubSubscription* item = pubsub->items; item; item = item->next) {
        item->callback(message, item->callback_context);
    }
    tovi_check(tovi_mutex_release(pubsub->mutex) == ToviStatusOk);
}
