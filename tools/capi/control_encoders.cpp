#include "capi/control_encoders.h"

#include "capi/control_layouts.h"

namespace kyvo::vireon6::capi {

namespace {

// The fields of each request by name, as the layouts read them.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models) \
  struct Name##Fields {                                                                       \
    KYVO_CRF_##Name(KYVO_CR_MEMBER)                                                           \
  };
#include "capi/control_requests_table.def"

}  // namespace

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, Kind, ControlMode, Layout, Models)                   \
  kyvo::vireon::StatusCode Encode##Name(uint8_t* data, uint8_t capacity,                                 \
                                        uint8_t* length KYVO_CR_FIELD_HEAD_DECLS(KYVO_CRF_##Name)         \
                                            KYVO_CR_FIELD_FLT_DECLS(KYVO_CRF_##Name)                      \
                                                KYVO_CR_FIELD_TAIL_DECLS(KYVO_CRF_##Name)) {              \
    const Name##Fields fields{KYVO_CRF_##Name(KYVO_CR_INIT)};                                             \
    return layouts::Encode<layouts::Layout<OutputKind::Kind>>(data, capacity, length, fields);            \
  }
#include "capi/control_requests_table.def"

}  // namespace kyvo::vireon6::capi
