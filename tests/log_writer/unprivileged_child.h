#pragma once
// What a program that may not write a log folder gets, checked in a death-test child that is
// held to the folders' mode bits. Root writes anywhere whatever the mode bits say, and the
// tests may run as root (CI does): a child of root first becomes the user nobody, without
// groups or capabilities, so that every run checks the same thing, as root or not.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kyvo::test {

// The checks of a death-test child: each failure is printed on standard error, which the parent
// shows with its verdict, and the child's exit status says whether any failed.
class ChildChecks {
 public:
  void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failed_;
    std::fprintf(stderr, "check failed in the child: %s\n", what.c_str());
  }
  // Ends the child at once (no exit handler of the test program runs in it): 0 when every
  // check passed, else 1.
  [[noreturn]] void Exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(failed_ == 0 ? 0 : 1);
  }

 private:
  int failed_ = 0;
};

// Joins texts for a failure message.
inline std::string JoinedTexts(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  " + t;
  return out.empty() ? std::string(" (none)") : out;
}

// For the calling process only: as root, becomes the user nobody (no supplementary group, the
// user's group, no capability left); any other user stays as it is. False when root could not
// give its rights up: the checks would then prove nothing.
inline bool BecomeUnprivileged() {
  if (::geteuid() != 0) return true;
  uid_t uid = 65534;
  gid_t gid = 65534;
  if (const passwd* nobody = ::getpwnam("nobody"); nobody != nullptr) {
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  return ::geteuid() != 0 && ::getuid() != 0;
}

}  // namespace kyvo::test
