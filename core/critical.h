#pragma once
// Critical sections that nest correctly from threads, from interrupt handlers and before the
// scheduler starts. Callers keep the record on their own stack between enter and exit.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm; ///< interrupt mask saved on entry from interrupt context
    bool from_isr;
    bool kernel_running;
} __KoviCriticalInfo;

__KoviCriticalInfo __kovi_critical_enter(void);
void __kovi_critical_exit(__KoviCriticalInfo info);

#ifdef __cplusplus
}

namespace kovi {
/// Scoped critical section.
class CriticalSection {
  public:
    CriticalSection() : info_(__kovi_critical_enter()) {}
    ~CriticalSection() { __kovi_critical_exit(info_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    __KoviCriticalInfo info_;
};
} // namespace kovi
#endif
