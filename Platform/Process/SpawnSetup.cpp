/*
 * Collects what a child should look like before its program starts, then launches it with
 * posix_spawn. File actions are stored in call order and carried out in that order in the child,
 * so descriptors must be duplicated before closeFrom removes their originals. Attribute flags
 * gather in flags_ and are applied only in spawn(). Any step that fails throws std::system_error.
 */
#include "Platform/Process/SpawnSetup.h"

#include <signal.h>

#include <system_error>

namespace velmo {
namespace {

// The posix_spawn functions return the error number instead of setting errno, so it is passed in
// directly.
void check(int error, const std::string& what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

SpawnSetup::SpawnSetup() {
  check(posix_spawn_file_actions_init(&actions_), "spawn");
  if (const int error = posix_spawnattr_init(&attributes_)) {
    // A constructor that throws gets no destructor call, so the file actions are released here.
    posix_spawn_file_actions_destroy(&actions_);
    check(error, "spawn");
  }
  // The child starts with an empty signal mask; otherwise signals blocked in the calling thread
  // would stay blocked in the new program.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  // Every signal, so that one we ignore (SIGPIPE, or any a parent of ours left ignored) is the
  // child's to decide again; those that cannot be changed are left as they are.
  posix_spawnattr_setsigdefault(&attributes_, &all);
  flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

SpawnSetup::~SpawnSetup() {
  posix_spawnattr_destroy(&attributes_);
  posix_spawn_file_actions_destroy(&actions_);
}

void SpawnSetup::open(int fd, const char* path, int flags) {
  check(posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0), "spawn");
}

void SpawnSetup::duplicate(int from, int to) { check(posix_spawn_file_actions_adddup2(&actions_, from, to), "spawn"); }

void SpawnSetup::closeFrom(int lowest) { check(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest), "spawn"); }

void SpawnSetup::group(Group group) {
  // Both bits are cleared first, so the last call decides and the two settings are not combined.
  flags_ &= static_cast<short>(~(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSID));
  switch (group) {
    case Group::inherited: break;
    case Group::own:
      // Group 0 means a new group numbered like the child's pid, which is why a caller can signal
      // it with kill(-pid).
      check(posix_spawnattr_setpgroup(&attributes_, 0), "spawn");
      flags_ |= POSIX_SPAWN_SETPGROUP;
      break;
    case Group::session: flags_ |= POSIX_SPAWN_SETSID; break;
  }
}

pid_t SpawnSetup::spawn(const std::filesystem::path& program, const std::vector<std::string>& words, char* const* envp,
                        const std::string& what) {
  check(posix_spawnattr_setflags(&attributes_, flags_), "spawn");
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // argv wants char* although the words are only read. The pointers refer to the caller's strings,
  // which outlive this call.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // what becomes the message prefix of the exception, so the caller can name the program that did
  // not start.
  check(::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), envp), what);
  return pid;
}

}  // namespace velmo
