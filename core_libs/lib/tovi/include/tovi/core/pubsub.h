// Publish/subscribe channels: a publication calls every subscriber at once, in the publisher's thread,
// newest subscriber first. Channels and subscriptions live until power-off.
//
// The channel's mutex is held while subscribers run, so publications on one channel are serialised and a
// subscriber must neither publish on nor subscribe to the channel that called it. Subscribers return
// quickly and hand work to their own thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviPubSub ToviPubSub;
typedef struct ToviPubSubSubscription ToviPubSubSubscription;

// `message` is the publisher's memory, valid only during the call.
typedef void (*ToviPubSubCallback)(const void* message, void* context);

ToviPubSub* tovi_pubsub_alloc(void);

// Adds a subscriber; its handle is the returned subscription.
ToviPubSubSubscription* tovi_pubsub_subscribe(ToviPubSub* pubsub, ToviPubSubCallback callback, void* context);

// Calls every subscriber with `message`.
void tovi_pubsub_publish(ToviPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
