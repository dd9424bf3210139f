/* The music player's exports: an orchestra instance per id, motor controllers assigned to
 * the tracks of a music file, and playback control. Usable from C and C++.
 *
 * Results: 0; -1904 for an id that is not open (never created, closed, or created before the
 * player was shut down), for Play, Pause and Stop while the instance holds no music, and for
 * Create once the ids 1 to 65534 are used up; -1002 for a null pointer; LoadMusic passes on
 * the music file's status (-1900, -1901, -1902, -1903, -1905). Out-parameters are written
 * only on success. */
#ifndef KYVO_CAPI_ORCHESTRA_EXPORTS_H
#define KYVO_CAPI_ORCHESTRA_EXPORTS_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

#include "platform/export.h"

KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_Create(uint16_t* id);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_Close(uint16_t id);
/* Adds the device to the track after the one used last (track 0 at first). */
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_AddDevice(uint16_t id, const char* network, uint32_t deviceHash);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_AddDeviceWithTrack(uint16_t id, const char* network,
                                                                uint32_t deviceHash, uint16_t track);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_ClearDevices(uint16_t id);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_LoadMusic(uint16_t id, const char* path);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_Play(uint16_t id);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_Pause(uint16_t id);
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_Stop(uint16_t id);
/* 1 while playing (also after the piece has ended), else 0. */
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_IsPlaying(uint16_t id, int32_t* isPlaying);
/* The playback position in seconds. */
KYVO_EXPORT int32_t c_kyvo_vireon6_orchestra_GetCurrentTime(uint16_t id, double* seconds);

#ifdef __cplusplus
}
#endif

#endif
