package com.kyvo.vireon6.jni;

/** One music-player instance, named by its id. */
public class OrchestraJNI {
  public int id;

  public native int JNI_Create();
  public native int JNI_Close();
  public native int JNI_AddDevice(String network, int deviceHash);
  public native int JNI_AddDeviceWithTrack(String network, int deviceHash, int track);
  public native int JNI_ClearDevices();
  public native int JNI_LoadMusic(String path);
  public native int JNI_Play();
  public native int JNI_Pause();
  public native int JNI_Stop();
  public native boolean JNI_IsPlaying();
  public native double JNI_GetCurrentTime();
}
