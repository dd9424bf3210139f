#pragma once
// The base of every control request, and the empty request. A device sends a request by
// calling its SendRequest, which leaves a copy in the device's applied control and calls the
// request's one export of the tools library.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/status_code.h"

namespace kyvo::vireon6::controls {

class ControlRequest {
 public:
  // Sends the request to the device once or periodically (its update frequency) and leaves a
  // copy in `appliedControl`; the tools library's status. Devices call it through SetControl.
  virtual vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,
                                         std::shared_ptr<ControlRequest>& appliedControl) const = 0;
  virtual ~ControlRequest() = default;
  // The request's class name, e.g. "EmptyControl".
  virtual std::string_view GetName() const = 0;
  // The name and every field as text, keyed by field name.
  virtual std::map<std::string, std::string> GetControlInfo() const = 0;
  // The request and its fields as text, for reports and printing.
  virtual std::string ToString() const = 0;

 protected:
  ControlRequest() = default;
  ControlRequest(const ControlRequest&) = default;
  ControlRequest& operator=(const ControlRequest&) = default;

  // Leaves a copy of `request` in the applied control: nothing when it already holds this very
  // object, the fields assigned into the held object when it is of the same class, else a new
  // copy in its place. An allocation failure leaves the applied control as it was.
  template <typename Request>
  static void StoreApplied(const Request& request, std::shared_ptr<ControlRequest>& appliedControl) {
    if (appliedControl.get() == &request) return;
    if (appliedControl != nullptr) {
      ControlRequest& held = *appliedControl;
      if (typeid(held) == typeid(Request)) {
        static_cast<Request&>(held) = request;
        return;
      }
    }
    Replace(appliedControl, std::make_shared<Request>(request));
  }

 private:
  // Puts `fresh` in the applied control and releases the object held before; out of line, so
  // each request class adds only its allocation.
  static void Replace(std::shared_ptr<ControlRequest>& appliedControl,
                      std::shared_ptr<ControlRequest>&& fresh) noexcept;
};

// The request that asks for nothing: it stops the periodic control frames that the device's
// earlier requests left running.
class EmptyControl final : public ControlRequest {
 public:
  EmptyControl() = default;
  EmptyControl(const EmptyControl&) = default;
  EmptyControl& operator=(const EmptyControl&) = default;

  vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,
                                 std::shared_ptr<ControlRequest>& appliedControl) const override;
  std::string_view GetName() const override { return "EmptyControl"; }
  std::map<std::string, std::string> GetControlInfo() const override { return {{"Name", "EmptyControl"}}; }
  std::string ToString() const override { return "class: EmptyControl"; }
};

}  // namespace kyvo::vireon6::controls
