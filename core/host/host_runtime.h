#pragma once
// The runtime's check and log for plain host processes: tools, and the unit tests and fuzz
// targets of code that needs only these two services. The firmware's runtime (core/) runs on the
// kernel and the simulated core; a command-line program has neither. A failed check prints
// "[CRASH]" with its message and aborts the process; log lines go to standard error or to a sink.

#include <core/log.h>

/// Receives every log line at or below the threshold: level, tag and the formatted message.
typedef void (*KoviHostLogSink
)(KoviLogLevel level, const char* tag, const char* message, void* context);

/// Routes log lines to `sink` (null restores the default: one line each on standard error).
void kovi_host_runtime_set_log_sink(KoviHostLogSink sink, void* context);

/// Lines above `level` are dropped; the default is Info.
void kovi_host_runtime_set_log_level(KoviLogLevel level);
