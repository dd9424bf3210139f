#pragma once
// The C platform exports: buses, simulation, replay, the signal logger and user signals for
// C callers. Memory they hand out is zero-filled C-allocator memory owned by the caller
// (release with free or c_kyvo_vireon6_free_memory). Null pointers and zero capacities are
// refused with -1002 (InvalidParamValue) and nothing is written.
#ifdef __cplusplus
#include <string>
#include <vector>
#endif

#include "platform/export.h"

// Buses.
// The network names a bus; "" is the default bus ("can0" in the hardware build, the
// simulated bus in the simulation build). `announce` is accepted for the callers' sake.
// True when the bus is a CAN FD bus (always in the simulation build); false for a null name.
KYVO_C_EXPORT bool c_kyvo_vireon6_platform_canbus_is_network_fd(const char* network);
// The bus's utilisation (fraction of its capacity), bus-off and transmit-full counts and its
// receive and transmit error counters; the status of the query.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_canbus_get_status(float* utilization, uint32_t* busOffCount,
                                                                 uint32_t* txFullCount, uint32_t* rxErrorCount,
                                                                 uint32_t* txErrorCount, const char* network,
                                                                 bool announce);
// Sends one frame (29-bit arbitration id, `length` data bytes) at once; an id
// wider than 29 bits is refused with -1002.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_canbus_sendmessage(uint32_t arbId, const uint8_t* data, uint8_t length,
                                                                 const char* network, bool announce);
// *length: in, the buffer's capacity; out, the bytes copied (0 when nothing was received).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_canbus_receivemessage(uint32_t arbId, uint8_t* data, uint8_t* length,
                                                                    const char* network, bool announce);

// Simulation and replay.
// Simulated devices (simulation build only; the hardware build answers -10005, NotSupported).
// `type` numbers the device model (0 FerrikB, 1 GandelB, 2 OstrelIMU, 3 OstrelIMU attached
// to a motor controller, 4 FerrikQ, 5 Rotalis, 6 Ostrel2, 7 FerrikQE, 8 Farsel, 9 Pindra,
// 10 Glowen), `id` its device number. A model without a plug-in gives -125
// (FeatureNotSupported), a device that was not created 1200 (SimDeviceNotFound).
// Creates and starts the device; one that runs already is left untouched and gives 1202
// (SimDeviceAlreadyExists).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_create(int32_t type, int32_t id);
// Stops the device; creating it again starts it anew.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_destroy(int32_t type, int32_t id);
// Stops every simulated device; 0 also when there is none.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_destroy_all(void);
// Sets a named physics input of the device (for example "RawPosition" in rotations or
// "SupplyVoltage" in volts); the model's status for a name it does not take.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_set_physics_input(int32_t type, int32_t id, const char* name,
                                                                    double value);
// Reads a named physics value of the device into *value.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_get_physics_value(int32_t type, int32_t id, const char* name,
                                                                    double* value);
// The status the device's model gave for the last call on it.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_sim_get_last_error(int32_t type, int32_t id);
// Replay of a signal log. The delivered builds do not replay: the calls that return a
// status give -10005 (NotSupported), no file is ever loaded, a replay is always "running"
// and always finished, and speed and closing do nothing.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_load_file(const char* path);
KYVO_C_EXPORT void c_kyvo_vireon6_platform_replay_close_file(void);
KYVO_C_EXPORT bool c_kyvo_vireon6_platform_replay_is_file_loaded(void);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_play(void);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_pause(void);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_stop(void);
// Whether the replay runs, waiting up to timeMs milliseconds for it.
KYVO_C_EXPORT bool c_kyvo_vireon6_platform_replay_is_running(uint16_t timeMs);
KYVO_C_EXPORT bool c_kyvo_vireon6_platform_replay_is_finished(void);
// Playback speed as a factor of real time.
KYVO_C_EXPORT void c_kyvo_vireon6_platform_replay_set_speed(double speed);
// Advances a paused replay by the given seconds.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_step_timing(double seconds);

// Typed replay getters: the replayed value of a user signal, its units (a new text, only
// when units is not null) and its timestamp in seconds. A value of another kind gives -1002.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_schema_value(const char* name, uint16_t schemaType,
                                                                      char** units, uint8_t** data, uint32_t* size,
                                                                      double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_raw(const char* name, char** units, uint8_t** data,
                                                             uint32_t* size, double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_boolean(const char* name, char** units, bool* value,
                                                                 double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_integer(const char* name, char** units, int64_t* value,
                                                                 double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_float(const char* name, char** units, float* value,
                                                               double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_double(const char* name, char** units, double* value,
                                                                double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_string(const char* name, char** units, char** text,
                                                                uint32_t* length, double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_boolean_array(const char* name, char** units, bool** data,
                                                                       uint32_t* count, double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_integer_array(const char* name, char** units,
                                                                       int64_t** data, uint32_t* count,
                                                                       double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_float_array(const char* name, char** units, float** data,
                                                                     uint32_t* count, double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_double_array(const char* name, char** units, double** data,
                                                                      uint32_t* count, double* timestamp);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_replay_get_string_array(const char* name, char** units, char*** texts,
                                                                      uint32_t* count, double* timestamp);

// Signal logger.
// One ".yarl" file per bus while it runs, in the directory set last.
// Sets the directory of the log files: "" selects "./logs" (created when missing), any other
// directory must exist; either must be writable by this process (else -10029, DirectoryMissing,
// and the directory set before is kept; one that cannot be made or written is reported on
// standard error with the folder and the system's reason).
// A running logger is stopped and started again in the new directory.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_set_logger_path(const char* directory);
// Starts logging every bus; 0 also when it runs already. -800 (AppIsTerminating) after the
// library's exit step: nothing would stop the logger or close its file.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_start_logger(void);
// Stops logging and closes the files.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_stop_logger(void);
// Automatic logging is not supported: -125 (FeatureNotSupported).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_enable_auto_logging(bool enable);
// Adds a user schema (its name, kind and bytes) to the running logger: every file it opens until
// the process ends holds it. -10031 (LoggerNotRunning) while the logger is stopped. A schema of a
// name and kind added again answers 0 and keeps its first bytes: the new bytes are dropped.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_add_schema(const char* name, uint16_t type, const uint8_t* data,
                                                         uint32_t size);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_add_schema_string(const char* name, uint16_t type, const uint8_t* data,
                                                                uint32_t size);
// True once the logger accepted the schema (it stays in every file the logger opens).
KYVO_C_EXPORT bool c_kyvo_vireon6_platform_has_schema(const char* name, uint16_t type);

// User-signal writers; the last argument is the time offset in seconds.
// Each writes one value of the named user signal, stamped with the kit's current time plus
// the offset, into every file of the running logger (-10031, LoggerNotRunning, while it is
// stopped).
// Arrays take a count of elements; strings are cut at maxLength bytes.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_schema_value(const char* name, const char* schemaName,
                                                                 uint16_t schemaType, const uint8_t* data,
                                                                 uint32_t size, double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_raw(const char* name, const uint8_t* data, uint32_t size,
                                                        double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_boolean(const char* name, uint8_t value, double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_integer(const char* name, int64_t value, const char* units,
                                                            double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_float(const char* name, const char* units, float value,
                                                          double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_double(const char* name, const char* units, double value,
                                                           double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_string(const char* name, const char* text, uint32_t maxLength,
                                                           double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_boolean_array(const char* name, const uint8_t* data,
                                                                  uint32_t count, double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_integer_array(const char* name, const int64_t* data,
                                                                  uint32_t count, const char* units,
                                                                  double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_float_array(const char* name, const float* data, uint32_t count,
                                                                const char* units, double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_double_array(const char* name, const double* data,
                                                                 uint32_t count, const char* units,
                                                                 double timeOffset);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_platform_write_string_array(const char* name, const char* const* texts,
                                                                 uint32_t count, double timeOffset);

#ifdef __cplusplus
namespace kyvo::vireon::platform {
// The packed form of a string array: per text its length as a u32 in host byte order, then its bytes.
std::vector<uint8_t> PackStringArray(const char* const* texts, uint32_t count);
// Unpacks it; a length running past the end is clamped to the bytes that remain.
std::vector<std::string> UnpackStringArray(const uint8_t* data, size_t size);
}  // namespace kyvo::vireon::platform
#endif  // __cplusplus
