/* Preprocessor helpers that expand the control-request table (control_requests_table.def).
 *
 * Plain C99 preprocessor, usable from C as from C++. The C header of the exports
 * (capi/control_exports.h) does not use it: it is written from the same table with every
 * parameter spelled out, in the order given below.
 *
 * A field of a request is written F(Name, Kind, Suffix, Default):
 *   Name     the field name (class member, export parameter, ToString label)
 *   Kind     F64 | BOOL | I32 | ENUM(ValueClass) | COLOR (four int32: red, green, blue, white)
 *   Suffix   the unit text that follows the value in the request's ToString ("" for none)
 *   Default  REQ (must be given when constructing) | DEF(literal)
 *
 * Parameter order of the exports and encoders: the fields are written in the request
 * class's declaration order; the exports take the first eight integer-class parameters
 * (network name and device hash included), then every floating parameter (UpdateFreqHz
 * first), then the remaining integer-class ones. Integer-class and floating parameters
 * keep their relative order either way, so a caller that passes them in declaration order
 * reaches the same registers; KYVO_CR_* below produce the listed order from the table. */
#ifndef KYVO_CAPI_CONTROL_REQUEST_MACROS_H
#define KYVO_CAPI_CONTROL_REQUEST_MACROS_H

/* ---- Field kinds ------------------------------------------------------------------- */
/* Class of a kind: INT (integer-class parameter) or FLT (floating parameter). */
#define KYVO_CRK_CLASS_F64 FLT
#define KYVO_CRK_CLASS_BOOL INT
#define KYVO_CRK_CLASS_I32 INT
#define KYVO_CRK_CLASS_ENUM(T) INT
#define KYVO_CRK_CLASS_COLOR COLOR
/* Type of a kind at the C boundary. */
#define KYVO_CRK_CTYPE_F64 double
#define KYVO_CRK_CTYPE_BOOL bool
#define KYVO_CRK_CTYPE_I32 int32_t
#define KYVO_CRK_CTYPE_ENUM(T) int32_t
#define KYVO_CRK_CTYPE_COLOR int32_t

#define KYVO_CR_CAT(a, b) KYVO_CR_CAT_I(a, b)
#define KYVO_CR_CAT_I(a, b) a##b
#define KYVO_CR_STRIP(...) __VA_ARGS__

/* ---- Integer-class parameters as a list of (tag, type, name) elements --------------- */
/* Each integer-class field becomes "(P, type, name)," ; a colour becomes four of them. */
#define KYVO_CR_INT_ITEM(Name, Kind, Suffix, Default) \
  KYVO_CR_INT_ITEM_I(KYVO_CRK_CLASS_##Kind, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_CR_INT_ITEM_I(cls, type, name) KYVO_CR_INT_ITEM_II(cls, type, name)
#define KYVO_CR_INT_ITEM_II(cls, type, name) KYVO_CR_INT_ITEM_##cls(type, name)
#define KYVO_CR_INT_ITEM_INT(type, name) (P, type, name),
#define KYVO_CR_INT_ITEM_FLT(type, name)
#define KYVO_CR_INT_ITEM_COLOR(type, name) \
  (P, type, name##Red), (P, type, name##Green), (P, type, name##Blue), (P, type, name##White),

/* Padding so that the fixed-position splitters below always find enough elements. */
#define KYVO_CR_PADS                                                                                       \
  (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ),     \
      (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), \
      (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , ), (E, , )

/* One element through a formatter M: M##_P(type, name) for a parameter, M##_E for padding. */
#define KYVO_CR_EL(M, e) KYVO_CR_EL_I(M, KYVO_CR_STRIP e)
#define KYVO_CR_EL_I(M, ...) KYVO_CR_EL_II(M, __VA_ARGS__)
#define KYVO_CR_EL_II(M, tag, type, name) M##_##tag(type, name)

/* The first six integer-class fields (the device hash and the network name take the other two
   of the eight leading places), and everything after them (at most 26). */
#define KYVO_CR_HEAD(M, ...) KYVO_CR_HEAD_I(M, __VA_ARGS__)
#define KYVO_CR_HEAD_I(M, a, b, c, d, e, f, ...) \
  KYVO_CR_EL(M, a) KYVO_CR_EL(M, b) KYVO_CR_EL(M, c) KYVO_CR_EL(M, d) KYVO_CR_EL(M, e) KYVO_CR_EL(M, f)
#define KYVO_CR_TAIL(M, ...) KYVO_CR_TAIL_I(M, __VA_ARGS__)
#define KYVO_CR_TAIL_I(M, a1, a2, a3, a4, a5, a6, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, \
                       b15, b16, b17, b18, b19, b20, b21, b22, b23, b24, b25, b26, ...)                     \
  KYVO_CR_EL(M, b1) KYVO_CR_EL(M, b2) KYVO_CR_EL(M, b3) KYVO_CR_EL(M, b4) KYVO_CR_EL(M, b5)               \
  KYVO_CR_EL(M, b6) KYVO_CR_EL(M, b7) KYVO_CR_EL(M, b8) KYVO_CR_EL(M, b9) KYVO_CR_EL(M, b10)              \
  KYVO_CR_EL(M, b11) KYVO_CR_EL(M, b12) KYVO_CR_EL(M, b13) KYVO_CR_EL(M, b14) KYVO_CR_EL(M, b15)          \
  KYVO_CR_EL(M, b16) KYVO_CR_EL(M, b17) KYVO_CR_EL(M, b18) KYVO_CR_EL(M, b19) KYVO_CR_EL(M, b20)          \
  KYVO_CR_EL(M, b21) KYVO_CR_EL(M, b22) KYVO_CR_EL(M, b23) KYVO_CR_EL(M, b24) KYVO_CR_EL(M, b25)          \
  KYVO_CR_EL(M, b26)

/* Formatters: a parameter declaration ", type name" or an argument ", name". */
#define KYVO_CR_DECL_P(type, name) , type name
#define KYVO_CR_DECL_E(type, name)
#define KYVO_CR_ARG_P(type, name) , name
#define KYVO_CR_ARG_E(type, name)

/* Floating fields in declaration order. */
#define KYVO_CR_FLT_DECL(Name, Kind, Suffix, Default) \
  KYVO_CR_FLT_I(KYVO_CRK_CLASS_##Kind, KYVO_CR_DECL_P, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_CR_FLT_ARG(Name, Kind, Suffix, Default) \
  KYVO_CR_FLT_I(KYVO_CRK_CLASS_##Kind, KYVO_CR_ARG_P, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_CR_FLT_I(cls, M, type, name) KYVO_CR_FLT_II(cls, M, type, name)
#define KYVO_CR_FLT_II(cls, M, type, name) KYVO_CR_FLT_##cls(M, type, name)
#define KYVO_CR_FLT_FLT(M, type, name) M(type, name)
#define KYVO_CR_FLT_INT(M, type, name)
#define KYVO_CR_FLT_COLOR(M, type, name)

/* The fields of a request as parameters after the leading ones (network and hash for an
   export; data, capacity and length for an encoder) and after UpdateFreqHz:
     KYVO_CR_FIELD_HEAD_DECLS(FL)  first six integer-class fields
     KYVO_CR_FIELD_FLT_DECLS(FL)   every floating field
     KYVO_CR_FIELD_TAIL_DECLS(FL)  the remaining integer-class fields
   FL is the request's field list macro. *_ARGS give the same as an argument list. */
#define KYVO_CR_FIELD_HEAD_DECLS(FL) KYVO_CR_HEAD(KYVO_CR_DECL, FL(KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_FIELD_FLT_DECLS(FL) FL(KYVO_CR_FLT_DECL)
#define KYVO_CR_FIELD_TAIL_DECLS(FL) KYVO_CR_TAIL(KYVO_CR_DECL, FL(KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_FIELD_HEAD_ARGS(FL) KYVO_CR_HEAD(KYVO_CR_ARG, FL(KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_FIELD_FLT_ARGS(FL) FL(KYVO_CR_FLT_ARG)
#define KYVO_CR_FIELD_TAIL_ARGS(FL) KYVO_CR_TAIL(KYVO_CR_ARG, FL(KYVO_CR_INT_ITEM) KYVO_CR_PADS)

/* A request's fields as members of a struct, and as the names that initialise it in
   declaration order (a colour is four int32 members Red, Green, Blue, White). */
#define KYVO_CR_MEMBER(Name, Kind, Suffix, Default) \
  KYVO_CR_MEMBER_I(KYVO_CRK_CLASS_##Kind, KYVO_CRK_CTYPE_##Kind, Name)
#define KYVO_CR_MEMBER_I(cls, type, name) KYVO_CR_MEMBER_II(cls, type, name)
#define KYVO_CR_MEMBER_II(cls, type, name) KYVO_CR_MEMBER_##cls(type, name)
#define KYVO_CR_MEMBER_INT(type, name) type name;
#define KYVO_CR_MEMBER_FLT(type, name) type name;
#define KYVO_CR_MEMBER_COLOR(type, name) type name##Red; type name##Green; type name##Blue; type name##White;
#define KYVO_CR_INIT(Name, Kind, Suffix, Default) KYVO_CR_INIT_I(KYVO_CRK_CLASS_##Kind, Name)
#define KYVO_CR_INIT_I(cls, name) KYVO_CR_INIT_II(cls, name)
#define KYVO_CR_INIT_II(cls, name) KYVO_CR_INIT_##cls(name)
#define KYVO_CR_INIT_INT(name) name,
#define KYVO_CR_INIT_FLT(name) name,
#define KYVO_CR_INIT_COLOR(name) name##Red, name##Green, name##Blue, name##White,

/* Counts (as "+ 1 + 1 ...", for static checks). */
#define KYVO_CR_COUNT_INT(Name, Kind, Suffix, Default) KYVO_CR_COUNT_INT_I(KYVO_CRK_CLASS_##Kind)
#define KYVO_CR_COUNT_INT_I(cls) KYVO_CR_COUNT_INT_II(cls)
#define KYVO_CR_COUNT_INT_II(cls) KYVO_CR_COUNT_INT_##cls
#define KYVO_CR_COUNT_INT_INT +1
#define KYVO_CR_COUNT_INT_FLT
#define KYVO_CR_COUNT_INT_COLOR +4
#define KYVO_CR_COUNT_FLT(Name, Kind, Suffix, Default) KYVO_CR_COUNT_FLT_I(KYVO_CRK_CLASS_##Kind)
#define KYVO_CR_COUNT_FLT_I(cls) KYVO_CR_COUNT_FLT_II(cls)
#define KYVO_CR_COUNT_FLT_II(cls) KYVO_CR_COUNT_FLT_##cls
#define KYVO_CR_COUNT_FLT_INT
#define KYVO_CR_COUNT_FLT_FLT +1
#define KYVO_CR_COUNT_FLT_COLOR

/* Control id of a row's id rule: ID(n) is the fixed id n; SLOT_ID(base) is base + the
   request's Slot field (the LED animations). */
#define KYVO_CR_CONTROL_ID(IdRule) KYVO_CR_CAT(KYVO_CR_CONTROL_ID_, IdRule)
#define KYVO_CR_CONTROL_ID_ID(n) (n)
#define KYVO_CR_CONTROL_ID_SLOT_ID(base) ((base) + (uint32_t)Slot)

/* Check that runs before anything else in an export: a slot-addressed request refuses a
   slot above 7 (compared as unsigned) with -1002 (InvalidParamValue). */
#define KYVO_CR_PRECHECK(IdRule) KYVO_CR_CAT(KYVO_CR_PRECHECK_, IdRule)
#define KYVO_CR_PRECHECK_ID(n)
#define KYVO_CR_PRECHECK_SLOT_ID(base) \
  if ((uint32_t)Slot > 7u) return -1002;

/* ---- Compound differential requests -------------------------------------------------- */
/* A compound's fields are its average request's fields, then its differential request's,
   named after the request they belong to: AverageRequest_<Field>, DifferentialRequest_<Field>.
   KYVO_CR_SIDE(AVG|DIF, Request, X) applies the formatter X to one side's fields under their
   compound names; KYVO_CR_PAIR(Average, Differential, X) to both. Every formatter used that
   way has its two renaming adapters below. */
#define KYVO_CR_SIDE(Side, Request, X) KYVO_CRF_##Request(KYVO_CR_##Side##_##X)
#define KYVO_CR_PAIR(Average, Differential, X) \
  KYVO_CR_SIDE(AVG, Average, X) KYVO_CR_SIDE(DIF, Differential, X)

#define KYVO_CR_AVG_KYVO_CR_INT_ITEM(N, K, S, D) KYVO_CR_INT_ITEM(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_CR_INT_ITEM(N, K, S, D) KYVO_CR_INT_ITEM(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_CR_FLT_DECL(N, K, S, D) KYVO_CR_FLT_DECL(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_CR_FLT_DECL(N, K, S, D) KYVO_CR_FLT_DECL(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_CR_FLT_ARG(N, K, S, D) KYVO_CR_FLT_ARG(AverageRequest_##N, K, S, D)
#define KYVO_CR_DIF_KYVO_CR_FLT_ARG(N, K, S, D) KYVO_CR_FLT_ARG(DifferentialRequest_##N, K, S, D)
#define KYVO_CR_AVG_KYVO_CR_COUNT_INT(N, K, S, D) KYVO_CR_COUNT_INT(N, K, S, D)
#define KYVO_CR_DIF_KYVO_CR_COUNT_INT(N, K, S, D) KYVO_CR_COUNT_INT(N, K, S, D)
#define KYVO_CR_AVG_KYVO_CR_COUNT_FLT(N, K, S, D) KYVO_CR_COUNT_FLT(N, K, S, D)
#define KYVO_CR_DIF_KYVO_CR_COUNT_FLT(N, K, S, D) KYVO_CR_COUNT_FLT(N, K, S, D)

/* A compound's parameters after the leading ones and UpdateFreqHz, as for a plain request:
   its first six integer-class fields, every floating field, the remaining integer-class ones. */
#define KYVO_CR_PAIR_HEAD_DECLS(A, D) KYVO_CR_HEAD(KYVO_CR_DECL, KYVO_CR_PAIR(A, D, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_PAIR_FLT_DECLS(A, D) KYVO_CR_PAIR(A, D, KYVO_CR_FLT_DECL)
#define KYVO_CR_PAIR_TAIL_DECLS(A, D) KYVO_CR_TAIL(KYVO_CR_DECL, KYVO_CR_PAIR(A, D, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_PAIR_HEAD_ARGS(A, D) KYVO_CR_HEAD(KYVO_CR_ARG, KYVO_CR_PAIR(A, D, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_PAIR_FLT_ARGS(A, D) KYVO_CR_PAIR(A, D, KYVO_CR_FLT_ARG)
#define KYVO_CR_PAIR_TAIL_ARGS(A, D) KYVO_CR_TAIL(KYVO_CR_ARG, KYVO_CR_PAIR(A, D, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
/* One side's fields under their compound names, as the arguments of that request's own
   encoder (or, split around its UpdateFreqHz, of its own export). */
#define KYVO_CR_SIDE_HEAD_ARGS(Side, R) KYVO_CR_HEAD(KYVO_CR_ARG, KYVO_CR_SIDE(Side, R, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_SIDE_FLT_ARGS(Side, R) KYVO_CR_SIDE(Side, R, KYVO_CR_FLT_ARG)
#define KYVO_CR_SIDE_TAIL_ARGS(Side, R) KYVO_CR_TAIL(KYVO_CR_ARG, KYVO_CR_SIDE(Side, R, KYVO_CR_INT_ITEM) KYVO_CR_PADS)
#define KYVO_CR_SIDE_ARGS(Side, R) \
  KYVO_CR_SIDE_HEAD_ARGS(Side, R) KYVO_CR_SIDE_FLT_ARGS(Side, R) KYVO_CR_SIDE_TAIL_ARGS(Side, R)

#endif /* KYVO_CAPI_CONTROL_REQUEST_MACROS_H */
