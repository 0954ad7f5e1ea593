#pragma once
// Intrusive doubly linked list for the event loop: subscriptions and timers carry their own
// links, so notifying, queueing and rescheduling them never allocates.

#include <cstddef>

namespace kovi::event_loop {

template <typename T> struct ListHook {
    T* prev = nullptr;
    T* next = nullptr;
    bool linked = false;
};

template <typename T, ListHook<T> T::*hook> class IntrusiveList {
  public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* prev(const T* node) { return (node->*hook).prev; }
    static T* next(const T* node) { return (node->*hook).next; }
    static bool contains(const T* node) { return (node->*hook).linked; }

    void push_back(T* node) { insert_after(tail_, node); }

    /// Inserts `node` after `position`, or at the front when `position` is null.
    void insert_after(T* position, T* node) {
        ListHook<T>& link = node->*hook;
        link.prev = position;
        link.next = position ? (position->*hook).next : head_;
        link.linked = true;
        if (link.next) {
            (link.next->*hook).prev = node;
        } else {
            tail_ = node;
        }
        if (position) {
            (position->*hook).next = node;
        } else {
            head_ = node;
        }
    }

    void remove(T* node) {
        ListHook<T>& link = node->*hook;
        if (link.prev) {
            (link.prev->*hook).next = link.next;
        } else {
            head_ = link.next;
        }
        if (link.next) {
            (link.next->*hook).prev = link.prev;
        } else {
            tail_ = link.prev;
        }
        link = ListHook<T>{};
    }

    /// Removes and returns the first node, or null when the list is empty.
    T* pop_front() {
        T* node = head_;
        if (node) {
            remove(node);
        }
        return node;
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

} // namespace kovi::event_loop
