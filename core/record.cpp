#include "record.h"

#include <array>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "event_flag.h"
#include "mutex.h"

namespace {

// Set once the record is created, never cleared: every later open returns at once.
constexpr uint32_t KoviRecordFlagReady = (1U << 0);

struct KoviRecordData {
    KoviEventFlag* flags;
    void* data;
    size_t holders_count;
};

// A chained hash entry. Entries are never removed and never move, so a pointer to one stays valid
// after the registry is unlocked.
struct KoviRecordEntry {
    KoviRecordEntry* next;
    char* name;
    KoviRecordData data;
};

// Few records exist (one per service); a small power of two keeps the chains short.
constexpr size_t KoviRecordBucketCount = 16;

struct KoviRecord {
    KoviMutex* mutex;
    std::array<KoviRecordEntry*, KoviRecordBucketCount> records;
};

KoviRecord* kovi_record = nullptr;

// FNV-1a over the name's bytes.
size_t kovi_record_bucket(const char* name) {
    uint32_t hash = 2166136261U;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; c++) {
        hash = (hash ^ *c) * 16777619U;
    }
    return hash % KoviRecordBucketCount;
}

void kovi_record_lock() {
    kovi_check(kovi_mutex_acquire(kovi_record->mutex, KoviWaitForever) == KoviStatusOk);
}

void kovi_record_unlock() {
    kovi_check(kovi_mutex_release(kovi_record->mutex) == KoviStatusOk);
}

KoviRecordData* kovi_record_get(const char* name) {
    for (KoviRecordEntry* entry = kovi_record->records[kovi_record_bucket(name)]; entry;
         entry = entry->next) {
        if (strcmp(entry->name, name) == 0) {
            return &entry->data;
        }
    }
    return nullptr;
}

KoviRecordData* kovi_record_put(const char* name, const KoviRecordData& record_data) {
    KoviRecordEntry* entry = static_cast<KoviRecordEntry*>(calloc(1, sizeof(KoviRecordEntry)));
    entry->name = strdup(name);
    entry->data = record_data;
    KoviRecordEntry*& bucket = kovi_record->records[kovi_record_bucket(name)];
    entry->next = bucket;
    bucket = entry;
    return &entry->data;
}

KoviRecordData* kovi_record_data_get_or_create(const char* name) {
    KoviRecordData* record_data = kovi_record_get(name);
    if (record_data == nullptr) {
        record_data = kovi_record_put(name, KoviRecordData{kovi_event_flag_alloc(), nullptr, 0});
    }
    return record_data;
}

void kovi_record_check_arguments(const char* name) {
    kovi_check(kovi_record);
    kovi_check(name);
}

} // namespace

void kovi_record_init(void) {
    kovi_record = static_cast<KoviRecord*>(calloc(1, sizeof(KoviRecord)));
    kovi_record->mutex = kovi_mutex_alloc(KoviMutexTypeNormal);
}

void kovi_record_create(const char* name, void* data) {
    kovi_record_check_arguments(name);
    kovi_record_lock();
    KoviRecordData* record_data = kovi_record_data_get_or_create(name);
    kovi_check(record_data->data == nullptr);
    record_data->data = data;
    kovi_event_flag_set(record_data->flags, KoviRecordFlagReady);
    kovi_record_unlock();
}

void* kovi_record_open(const char* name) {
    kovi_record_check_arguments(name);
    kovi_record_lock();
    KoviRecordData* record_data = kovi_record_data_get_or_create(name);
    record_data->holders_count++;
    kovi_record_unlock();

    // Waiting outside the lock lets any number of threads wait for different records, and never
    // holds up the creator.
    const uint32_t flags = kovi_event_flag_wait(
        record_data->flags, KoviRecordFlagReady, KoviFlagWaitAny | KoviFlagNoClear, KoviWaitForever
    );
    kovi_check(flags == KoviRecordFlagReady);
    return record_data->data;
}

void kovi_record_close(const char* name) {
    kovi_record_check_arguments(name);
    kovi_record_lock();
    KoviRecordData* record_data = kovi_record_get(name);
    kovi_check(record_data);
    record_data->holders_count--;
    kovi_record_unlock();
}
