#pragma once
/* The parameters of the control-request natives, expanded from the request table's field
 * lists (capi/control_requests_table.def).
 *
 * A native takes the network name and the device hash, then the request's integer-class
 * fields in field order (booleans as Java boolean, integers and enumerations as Java int, a
 * colour as four ints red, green, blue, white), then UpdateFreqHz and the floating fields in
 * field order. A compound request takes its average request's fields, then its differential
 * request's, each class in that order, and one UpdateFreqHz. The Java declarations are
 * generated from the same macros (KYVO_JCR_JAVA_*), so both sides agree by construction. */
#include "capi/control_request_macros.h"

/* Type of a field kind in a native's C signature, and in its Java declaration. */
#define KYVO_JCRK_JNITYPE_F64 jdouble
#define KYVO_JCRK_JNITYPE_BOOL jboolean
#define KYVO_JCRK_JNITYPE_I32 jint
#define KYVO_JCRK_JNITYPE_ENUM(T) jint
#define KYVO_JCRK_JNITYPE_COLOR jint
#define KYVO_JCRK_JAVATYPE_F64 "double"
#define KYVO_JCRK_JAVATYPE_BOOL "boolean"
#define KYVO_JCRK_JAVATYPE_I32 "int"
#define KYVO_JCRK_JAVATYPE_ENUM(T) "int"
#define KYVO_JCRK_JAVATYPE_COLOR "int"

/* Integer-class fields as ", type name" (M = DECL, C types) or as the text ", type name"
   (M = JAVA, Java types). */
#define KYVO_JCR_INT_FIELD(M, Name, Kind) \
  KYVO_JCR_INT_FIELD_I(M, KYVO_CRK_CLASS_##Kind, KYVO_JCRK_JNITYPE_##Kind, KYVO_JCRK_JAVATYPE_##Kind, Name)
#define KYVO_JCR_INT_FIELD_I(M, cls, jni, java, name) KYVO_JCR_INT_FIELD_II(M, cls, jni, java, name)
#define KYVO_JCR_INT_FIELD_II(M, cls, jni, java, name) KYVO_JCR_##M##_##cls(jni, java, name)
#define KYVO_JCR_DECL_INT(jni, java, name) , jni name
#define KYVO_JCR_DECL_FLT(jni, java, name)
#define KYVO_JCR_DECL_COLOR(jni, java, name) \
  , jint name##Red, jint name##Green, jint name##Blue, jint name##White
#define KYVO_JCR_JAVA_INT(jni, java, name) ", " java " " #name
#define KYVO_JCR_JAVA_FLT(jni, java, name)
#define KYVO_JCR_JAVA_COLOR(jni, java, name) \
  ", int " #name "Red, int " #name "Green, int " #name "Blue, int " #name "White"

/* Floating fields, same two forms. */
#define KYVO_JCR_FLT_FIELD(M, Name, Kind) KYVO_JCR_FLT_FIELD_I(M, KYVO_CRK_CLASS_##Kind, Name)
#define KYVO_JCR_FLT_FIELD_I(M, cls, name) KYVO_JCR_FLT_FIELD_II(M, cls, name)
#define KYVO_JCR_FLT_FIELD_II(M, cls, name) KYVO_JCR_##M##F_##cls(name)
#define KYVO_JCR_DECLF_FLT(name) , jdouble name
#define KYVO_JCR_DECLF_INT(name)
#define KYVO_JCR_DECLF_COLOR(name)
#define KYVO_JCR_JAVAF_FLT(name) ", double " #name
#define KYVO_JCR_JAVAF_INT(name)
#define KYVO_JCR_JAVAF_COLOR(name)

/* Field formatters for the table's field lists F(Name, Kind, Suffix, Default). */
#define KYVO_JCR_INT_DECL(Name, Kind, Suffix, Default) KYVO_JCR_INT_FIELD(DECL, Name, Kind)
#define KYVO_JCR_FLT_DECL(Name, Kind, Suffix, Default) KYVO_JCR_FLT_FIELD(DECL, Name, Kind)
#define KYVO_JCR_INT_JAVA(Name, Kind, Suffix, Default) KYVO_JCR_INT_FIELD(JAVA, Name, Kind)
#define KYVO_JCR_FLT_JAVA(Name, Kind, Suffix, Default) KYVO_JCR_FLT_FIELD(JAVA, Name, Kind)

/* Their compound renaming adapters (see KYVO_CR_SIDE). */
#define KYVO_CR_AVG_KYVO_JCR_INT_DECL(N, K, S, D) KYVO_JCR_INT_DECL(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_JCR_INT_DECL(N, K, S, D) KYVO_JCR_INT_DECL(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_JCR_FLT_DECL(N, K, S, D) KYVO_JCR_FLT_DECL(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_JCR_FLT_DECL(N, K, S, D) KYVO_JCR_FLT_DECL(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_JCR_INT_JAVA(N, K, S, D) KYVO_JCR_INT_JAVA(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_JCR_INT_JAVA(N, K, S, D) KYVO_JCR_INT_JAVA(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_JCR_FLT_JAVA(N, K, S, D) KYVO_JCR_FLT_JAVA(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_JCR_FLT_JAVA(N, K, S, D) KYVO_JCR_FLT_JAVA(DifferentialRequest_##N, K, S, D)

/* A request's parameters after network and device hash: every integer-class field, then
   UpdateFreqHz, then every floating field. FL is the field list (KYVO_CRF_<Name>). */
#define KYVO_JCR_DECLS(FL) FL(KYVO_JCR_INT_DECL), jdouble UpdateFreqHz FL(KYVO_JCR_FLT_DECL)
#define KYVO_JCR_PAIR_DECLS(A, D) \
  KYVO_CR_PAIR(A, D, KYVO_JCR_INT_DECL), jdouble UpdateFreqHz KYVO_CR_PAIR(A, D, KYVO_JCR_FLT_DECL)
#define KYVO_JCR_JAVA_PARAMS(FL) FL(KYVO_JCR_INT_JAVA) ", double UpdateFreqHz" FL(KYVO_JCR_FLT_JAVA)
#define KYVO_JCR_PAIR_JAVA_PARAMS(A, D) \
  KYVO_CR_PAIR(A, D, KYVO_JCR_INT_JAVA) ", double UpdateFreqHz" KYVO_CR_PAIR(A, D, KYVO_JCR_FLT_JAVA)
