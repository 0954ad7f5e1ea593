// Intrusive circular lists of the scheduler.

#include "kernel_internal.h"

namespace rtos {

// An empty list is its sentinel linked to itself both ways, so the linking code never meets a null
// neighbour. The sentinel's container points back at the list just as a member's does.
void list_init(List& list) {
    list.sentinel.next = &list.sentinel;
    list.sentinel.prev = &list.sentinel;
    list.sentinel.container = &list;
    list.count = 0;
}

namespace {
// Splices item in just ahead of position and records list as its container, which list_remove
// reads later to fix the count. Item's old links are overwritten, not unlinked, so it must not
// already sit on a list.
void link_before(List& list, ListItem& position, ListItem& item) {
    item.next = &position;
    item.prev = position.prev;
    position.prev->next = &item;
    position.prev = &item;
    item.container = &list;
    ++list.count;
}
} // namespace

void list_append(List& list, ListItem& item) {
    // Linking just before the sentinel makes the item the new tail.
    link_before(list, list.sentinel, item);
}

void list_insert_before(ListItem& position, ListItem& item) {
    // The list is taken from position's container, so position must already be on a list.
    link_before(*position.container, position, item);
}

void list_insert_sorted(List& list, ListItem& item) {
    ListItem* position = list.sentinel.next;
    // Using <= puts a new item after every item of equal value, so equal values keep their
    // insertion order. For example, with values 1, 3, 3, 5 a new 3 stops at 5 and lands after both
    // 3s.
    while (position != &list.sentinel && position->value <= item.value) {
        position = position->next;
    }
    link_before(list, *position, item);
}

void list_remove(ListItem& item) {
    // An item on no list is left alone, so removing it a second time does nothing.
    if (item.container == nullptr) {
        return;
    }
    item.prev->next = item.next;
    item.next->prev = item.prev;
    --item.container->count;
    item.container = nullptr;
    item.next = nullptr;
    item.prev = nullptr;
}

} // namespace rtos
