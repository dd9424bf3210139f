// Writes the Java class that declares the control-request natives, ControlJNI, from the
// request table, so the declarations cannot drift from the natives' C signatures.
#include <cstdio>

#include "jni/control_jni_params.h"

namespace {

struct Native {
  const char* name;
  const char* params;
};

constexpr Native kNatives[] = {
    {"Empty", ", double UpdateFreqHz"},
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models) \
  {#Name, "" KYVO_JCR_JAVA_PARAMS(KYVO_CRF_##Name)},
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models) \
  {"Diff_" #Average "_" #Kind, "" KYVO_JCR_PAIR_JAVA_PARAMS(Average, Differential)},
#include "capi/control_requests_table.def"
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <ControlJNI.java>\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out,
               "// Generated from the control-request table; do not edit.\n"
               "package com.kyvo.vireon6.controls.jni;\n\n"
               "public final class ControlJNI {\n"
               "  private ControlJNI() {}\n\n");
  for (const Native& n : kNatives) {
    std::fprintf(out, "  public static native int JNI_RequestControl%s(String network, int deviceHash%s);\n", n.name,
                 n.params);
  }
  std::fprintf(out, "}\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
