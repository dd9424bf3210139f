#pragma once
// The payload builders of the motor controller's status frames (StatusBuilder): each fills the
// 8 zeroed bytes of one frame from the selected device and returns the length to send. The
// follower's status table uses the ones whose frames it shares.
#include <cstdint>

namespace kyvo::simdevices::ferrikb::SimFirmware::StatusBuilders {

uint8_t BuildGeneral(uint8_t* out);
uint8_t BuildFeedback(uint8_t* out);
uint8_t BuildQuadrature(uint8_t* out);
uint8_t TemperatureByte();
uint8_t BuildAnalog(uint8_t* out);
uint8_t BuildRawWords(uint8_t* out);
uint8_t BuildStore(uint8_t* out);
uint8_t BuildPulseWidth(uint8_t* out);
uint8_t BuildProfileBuffer(uint8_t* out);
uint8_t BuildProfileStatus(int loop, uint8_t* out);
uint8_t BuildProfileStatus0(uint8_t* out);
uint8_t BuildProfileStatus1(uint8_t* out);
uint8_t BuildImuLink(uint8_t* out);
uint8_t BuildAuxFeedback(uint8_t* out);
uint8_t BuildLoop(int loop, uint8_t* out);
uint8_t BuildLoop0(uint8_t* out);
uint8_t BuildLoop1(uint8_t* out);
uint8_t BuildVersion(uint8_t* out);
uint8_t BuildRate(uint8_t* out);

}  // namespace kyvo::simdevices::ferrikb::SimFirmware::StatusBuilders
