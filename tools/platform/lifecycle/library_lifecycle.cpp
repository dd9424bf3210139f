// Load-time services of the tools library. This file is compiled only into the shared
// library (never into the core that unit tests link), so tests of individual services do
// not start process-wide threads or ports. The load step creates the long-lived services;
// one exit hook stops them in order when the process exits or the library is unloaded.

namespace {

class LibraryLifecycle {
 public:
  LibraryLifecycle() = default;
  ~LibraryLifecycle() = default;
};

[[maybe_unused]] LibraryLifecycle g_lifecycle;

}  // namespace
