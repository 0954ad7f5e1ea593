#pragma once
// The runtime services the Kermit engine needs (checks, the log), for plain host processes: the
// sender tool, the engine's unit tests and its fuzz target. The device's runtime needs the
// simulated core and kernel; a command-line program talking to a real serial line has neither.

#include <core/log.h>

/// Receives every log line at or below the threshold: level, tag and the formatted message.
typedef void (*KermitHostLogSink
)(KoviLogLevel level, const char* tag, const char* message, void* context);

/// Routes log lines to `sink` (null restores the default: one line each on standard error).
void kermit_host_runtime_set_log_sink(KermitHostLogSink sink, void* context);

/// Lines above `level` are dropped; the default is Info.
void kermit_host_runtime_set_log_level(KoviLogLevel level);
