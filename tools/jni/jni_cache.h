#pragma once
// Member identifiers of the Java classes whose fields the natives read or write, looked up
// once by JNI_OnLoad and only read afterwards (no lock). Every slot starts null; a second
// load keeps the identifiers of the first.
#include <jni.h>

namespace kyvo::vireon::jni {

struct ConfigJNIFields {
  jfieldID serializedString = nullptr;
};

struct StatusSignalJNIFields {
  jfieldID network = nullptr;
  jfieldID deviceHash = nullptr;
  jfieldID spn = nullptr;
  jfieldID unitsKey = nullptr;
  jfieldID value = nullptr;
  jfieldID hwtimeStampSeconds = nullptr;
  jfieldID swtimeStampSeconds = nullptr;
  jfieldID ecutimeStampSeconds = nullptr;
  jfieldID statusCode = nullptr;
};

struct OrchestraJNIFields {
  jfieldID id = nullptr;
};

struct CANBusJNIFields {
  jfieldID busUtilization = nullptr;
  jfieldID busOffCount = nullptr;
  jfieldID txFullCount = nullptr;
  jfieldID rec = nullptr;
  jfieldID tec = nullptr;
};

struct YarlReplayJNIFields {
  jfieldID timestampSec = nullptr;
  jfieldID units = nullptr;
  jfieldID data = nullptr;
  jclass booleanClass = nullptr;  // global references
  jclass longClass = nullptr;
  jclass floatClass = nullptr;
  jclass doubleClass = nullptr;
  jclass stringClass = nullptr;
  jmethodID booleanInit = nullptr;  // "<init>" (Z)V
  jmethodID longInit = nullptr;     // "<init>" (J)V
  jmethodID floatInit = nullptr;    // "<init>" (F)V
  jmethodID doubleInit = nullptr;   // "<init>" (D)V
};

// The process-wide records.
const ConfigJNIFields& ConfigJNI();
const StatusSignalJNIFields& StatusSignalJNI();
const OrchestraJNIFields& OrchestraJNI();
const CANBusJNIFields& CANBusJNI();
const YarlReplayJNIFields& YarlReplayJNI();

namespace detail {
// Empties every record (the global class references are not deleted). Tests only: they run
// the load step against several hand-made environments in one process.
void ResetCachesForTest();
}  // namespace detail

}  // namespace kyvo::vireon::jni
