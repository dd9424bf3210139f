#pragma once
// The control-request table as data: what each request is called, which control id and
// payload it has, which devices accept it and what its fields are. For the code that
// reaches requests by name (diagnostics, bindings) and for checks of the table itself.
#include <cstdint>
#include <span>
#include <string_view>

#include "capi/control_dispatch.h"
#include "capi/control_layouts.h"

namespace kyvo::vireon6::capi {

enum class ControlFieldKind : uint8_t { F64, BOOL, I32, ENUM, COLOR };

// Device models that accept a request (bit set).
enum ControlModel : uint8_t { FerrikQ = 1, FerrikQE = 2, Glowen = 4 };

struct ControlFieldInfo {
  std::string_view name;
  ControlFieldKind kind;
  std::string_view enumType;  // value enumeration of an ENUM field, else empty
  std::string_view suffix;    // unit text after the value
  bool required;              // no construction default
  double defaultValue;        // construction default (bools as 0 or 1)
};

struct ControlRequestInfo {
  std::string_view name;
  ControlId controlId;   // the fixed id, or the base of a slot-addressed request
  bool slotAddressed;    // control id = base + Slot
  OutputKind outputKind;
  int16_t controlMode;   // number carried by compound frames, -1 for none
  uint8_t payloadLength; // bytes; above 8 needs a CAN FD network for periodic sending
  uint8_t models;        // ControlModel bits
  std::span<const ControlFieldInfo> fields;  // declaration order, UpdateFreqHz not listed
};

std::span<const ControlRequestInfo> ControlRequestCatalogue();
// The request of that name, or null.
const ControlRequestInfo* FindControlRequest(std::string_view name);

}  // namespace kyvo::vireon6::capi
