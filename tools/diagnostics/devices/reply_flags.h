#pragma once
// Bits of a descriptor's `replyFlags`: one per kind of device reply (the reply store sets
// them; the waits clear the bits they want and wait for them to come back).
#include <cstdint>

namespace kyvo::vireon::diagnostics::reply_flags {

inline constexpr uint32_t kInformation = 0x1;
inline constexpr uint32_t kBootloaderEntered = 0x2;
inline constexpr uint32_t kEraseFinished = 0x4;
inline constexpr uint32_t kSectorAccepted = 0x8;
inline constexpr uint32_t kBootloaderAnswer = 0x10;
inline constexpr uint32_t kApplicationPresent = 0x20;
inline constexpr uint32_t kRunApplication = 0x40;
inline constexpr uint32_t kStatus = 0x80;
inline constexpr uint32_t kApplicationRunning = 0x100;
inline constexpr uint32_t kIdCommand = 0x200;
inline constexpr uint32_t kMinimumAppVersion = 0x400;
inline constexpr uint32_t kCustomName = 0x800;
inline constexpr uint32_t kNameText = 0x1000;
inline constexpr uint32_t kSecondaryText = 0x2000;
inline constexpr uint32_t kNameStored = 0x4000;
inline constexpr uint32_t kOwnDisplayName = 0x8000;
inline constexpr uint32_t kConfigBlocks = 0x10000;
inline constexpr uint32_t kConfigData = 0x20000;
inline constexpr uint32_t kConfigStored = 0x40000;
inline constexpr uint32_t kAttachedA = 0x100000;
inline constexpr uint32_t kAttachedB = 0x200000;
inline constexpr uint32_t kReachedThroughOther = 0x400000;
inline constexpr uint32_t kReply0F = 0x800000;
inline constexpr uint32_t kPresence = 0x1000000;
inline constexpr uint32_t kCommandAck = 0x2000000;
inline constexpr uint32_t kBlinkIdCommand = 0x4000000;
inline constexpr uint32_t kSimulated = 0x8000000;

}  // namespace kyvo::vireon::diagnostics::reply_flags
