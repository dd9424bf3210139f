#pragma once
// Signal reads: the latest received frames of devices turned into signal values.
//
// A read looks up each requested signal's descriptor for the bus's network type, optionally
// waits until every frame involved has arrived anew, fetches the latest copy of each
// {device, frame} once from the network state manager, resolves variant signals from the
// selector in the same frame, and decodes, scales and clamps each field. Each answer carries
// the value, the signal number actually decoded, its units text, three timestamps and a
// status. The read keeps no state between calls, so any number of threads may read at once.
#include "kyvo/vireon6/networking/spn_signal_value.h"
#include "platform/export.h"

// Reads `count` signals: answer i belongs to request i. `network` names the bus ("" is the
// default bus). With `wait`, the read first waits up to `timeoutSeconds` for a new copy of
// every frame involved. The time-out is limited to 65.535 s; a time-out of 0 or below turns
// waiting off and becomes 0.3 s; a time-out that is not a number waits (when asked to) 0 ms.
// Frames older than the time-out are stale. A waiting read with nothing it may wait for (no
// request, or only refused devices and ones of the diagnostics context) lasts its time-out before it answers, as a wait on frames
// that never come does; a read that does not wait answers at once.
//
// A waiting read lasts until the slowest of its signals is sent again: fault flags come at
// 4 Hz by default, so a read that waits on one takes up to 250 ms. In the thread that feeds
// enable (c_kyvo_vireon6_unmanaged_feed_enable, platform/runtime_state.h) with a 100 ms
// time-out, that can let the feed lapse: the devices drop their outputs (a motor's voltage reads
// 0 V) while every status reads 0. Read faults there without waiting, or feed for longer than
// the longest wait.
//
// Answer statuses: 0; CanMessageStale (1000) or HwTimestampOutOfSync (10001) with a value;
// RxTimeout (-1003) when the frame was never received; kInvalidInterface (-2000) for a signal
// without a descriptor or without a place on this bus; GeneralError (-1100) for a device hash
// in the diagnostics context; InvalidParamValue (-1002) for a hash that addresses no device
// (AddressesDevice), whose frames are neither waited for nor read (a read of such hashes only
// answers so without looking for the bus). An answer with an error status holds value 0,
// whatever the record held before; one that was not read, no timestamp (0) either.
//
// Returns the first error among the wait status and the answers (in that order), else the
// first warning, else 0. InvalidParamValue (-1002) for a null bus name, with that status, value
// 0 and no timestamp in every answer; InvalidParamValue with nothing written for a negative
// count, or null requests or answers with a positive count.
KYVO_C_EXPORT int c_kyvo_vireon6_get_signal(int count, const KYVO_SIGNAL_RECORD(SignalRef) * requests,
                                            KYVO_SIGNAL_RECORD(SignalValue) * answers, const char* network,
                                            bool wait, double timeoutSeconds);

// The same read over plain arrays: request i is {deviceHashes[i], low 16 bits of spns[i]};
// the answer's value and three timestamps go to values[i], hwTimestamps[i], rxTimestamps[i]
// and deviceTimestamps[i] (a value that was not written is 0). Returns the read's status;
// InvalidParamValue, with nothing written, for a null bus name, a null array with a positive
// count, or a count above the largest int.
KYVO_C_EXPORT int c_kyvo_vireon6_get_signal_simplified(const char* network, int wait, uint32_t count,
                                                       const int32_t* deviceHashes, const int32_t* spns,
                                                       double* values, double* hwTimestamps,
                                                       double* rxTimestamps, double timeoutSeconds,
                                                       double* deviceTimestamps);

// Copies the units text of signal `spn` into `buffer` (exactly `bufferLength` bytes written,
// NUL-terminated). Returns 0, or SignalLookupFailed (-10012) with the empty text for a number
// without a descriptor. A null buffer or a zero length gets nothing written.
KYVO_C_EXPORT int c_kyvo_vireon6_get_signal_unit(int spn, char* buffer, uint16_t bufferLength);
