#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/threading/manual_event.h"

// The adapter bring-up program, run after every successful bind of a bus on a thread of
// its own. The threads are tracked so that library unload can wake them from their retry
// sleep and join them instead of leaving them running in unmapped code.
namespace kyvo::vireon::platform::can {

inline constexpr const char* kBringUpProgram = "/usr/bin/havrel_setup";
inline constexpr int kBringUpAttempts = 11;
inline constexpr std::chrono::milliseconds kBringUpRetryDelay{500};

// Runs the bring-up program with the interface name as its single argument, without a
// shell, with the process's environment. 0 when it exited with status 0, else -1 (also
// when it could not be started or its status could not be read).
int RunBringUpProgram(const std::string& interfaceName);

// Runs the program up to 11 times, kBringUpRetryDelay apart, and sets the event in every
// case: at the first success ("Successfully Started" when announcing), after the eleventh
// failure, or when the threads are stopped. "Failed Bring-up" is printed once, after the
// third failure, when announcing.
void BringUpThread(std::string interfaceName, std::string requestedName, bool announce,
                   std::shared_ptr<threading::ManualEvent> event);

// Starts BringUpThread on a tracked thread.
void StartBringUpThread(std::string interfaceName, std::string requestedName, bool announce,
                        std::shared_ptr<threading::ManualEvent> event);

// Wakes every bring-up thread from its retry sleep, makes it end, and joins it. A thread
// waiting for a running program ends when the program does. Later starts work as before.
void StopBringUpThreads();
// Bring-up threads started and not yet joined.
size_t TrackedBringUpThreads();

// For tests and for machines whose adapters need another program: the program path (empty
// restores the fixed one) and the delay between attempts.
void SetBringUpProgram(const std::string& path);
void SetBringUpRetryDelay(std::chrono::milliseconds delay);

}  // namespace kyvo::vireon::platform::can
