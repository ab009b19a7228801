// The deadline-sorted timer list and the system layer's statistics.
#include <system/SystemTimer.h>

namespace chip {
namespace System {

namespace Stats {
namespace {
// Keeps timers in a singly linked list sorted by awaken time, linked through the nodes' own
// mNextTimer, so the earliest is at the head and adding one allocates nothing. Add finds the
// place, the Remove methods unlink from anywhere, and the pops take from the head. The resource
// counts and high watermarks are separate arrays handed out as plain pointers.
count_t sResourcesInUse[kNumEntries];
count_t sHighWatermarks[kNumEntries];
}  // namespace
count_t* GetResourcesInUse() {
    return sResourcesInUse;
}
count_t* GetHighWatermarks() {
    return sHighWatermarks;
}
}  // namespace Stats

TimerList::Node* TimerList::Add(Node* add) {
    if (mEarliestTimer == nullptr || add->AwakenTime() < mEarliestTimer->AwakenTime()) {
        add->mNextTimer = mEarliestTimer;
        mEarliestTimer = add;
        return mEarliestTimer;
    }
    Node* at = mEarliestTimer;
    // Passes nodes with an equal time, so timers with the same deadline keep the order they were
    // added in: a new 20 in 10, 20, 30 goes after the old 20.
    while (at->mNextTimer != nullptr && !(add->AwakenTime() < at->mNextTimer->AwakenTime()))
        at = at->mNextTimer;
    add->mNextTimer = at->mNextTimer;
    at->mNextTimer = add;
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(Node* remove) {
    // link is the address of the pointer leading to the current node, so unlinking the head needs
    // no special case. A node that is not listed changes nothing.
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        if (*link == remove) {
            *link = remove->mNextTimer;
            remove->mNextTimer = nullptr;
            break;
        }
    }
    return mEarliestTimer;
}

TimerList::Node* TimerList::Remove(TimerCompleteCallback aOnComplete, void* aAppState) {
    for (Node** link = &mEarliestTimer; *link != nullptr; link = &(*link)->mNextTimer) {
        Node* node = *link;
        // Function and state must both match, and only the first such timer is unlinked.
        if (node->GetCallback().GetOnComplete() == aOnComplete &&
            node->GetCallback().GetAppState() == aAppState) {
            *link = node->mNextTimer;
            node->mNextTimer = nullptr;
            return node;
        }
    }
    return nullptr;
}

TimerList::Node* TimerList::PopEarliest() {
    Node* node = mEarliestTimer;
    if (node != nullptr) {
        mEarliestTimer = node->mNextTimer;
        node->mNextTimer = nullptr;
    }
    return node;
}

TimerList::Node* TimerList::PopIfEarlier(Clock::Timestamp t) {
    // The comparison is strict: a timer due exactly at t stays.
    if (mEarliestTimer == nullptr || !(mEarliestTimer->AwakenTime() < t)) return nullptr;
    return PopEarliest();
}

Clock::Timeout TimerList::GetRemainingTime(TimerCompleteCallback aOnComplete, void* aAppState) const {
    for (Node* node = mEarliestTimer; node != nullptr; node = node->mNextTimer) {
        if (node->GetCallback().GetOnComplete() != aOnComplete ||
            node->GetCallback().GetAppState() != aAppState) {
            continue;
        }
        const Clock::Timestamp now = SystemClock().GetMonotonicTimestamp();
        // Tested before the subtraction, so an overdue timer gives zero, the same answer as a
        // timer that is not listed.
        if (!(now < node->AwakenTime())) return Clock::kZero;
        return Clock::Timeout(static_cast<uint32_t>((node->AwakenTime() - now).count()));
    }
    return Clock::kZero;
}

}  // namespace System
}  // namespace chip
