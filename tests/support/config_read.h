#pragma once
// A configuration read in a simulation test, asked again when its answer was lost.
//
// The kit's transfer keeps 64 frames between two reads of the thread that waits for the answer
// and drops the whole answer past that: on a loaded machine that starves the waiting thread
// for a few milliseconds, a long configuration answer is lost and reads as RxTimeout. A test
// that only wants the device's configuration asks again then; any other result is returned at
// once.

namespace kyvo::test {

template <class Configurator, class Group, class Timeout>
auto RefreshAskingAgainIfLost(Configurator& configurator, Group& group, Timeout timeout) {
  auto status = configurator.Refresh(group, timeout);
  for (int attempt = 1; attempt < 3 && status == decltype(status)::RxTimeout; ++attempt) {
    status = configurator.Refresh(group, timeout);
  }
  return status;
}

}  // namespace kyvo::test
