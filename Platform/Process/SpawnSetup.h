#pragma once
// The one way our programs start a child: posix_spawn with an empty signal mask and every
// signal at its default action, whatever the starting thread blocks or ignores. The tray app
// blocks SIGTERM and SIGINT in all its threads to read them from a signalfd; a child that kept
// them blocked could only be ended with SIGKILL. The standard streams, the descriptors left
// open and the child's group or session are each spawner's own.

#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmo {

class SpawnSetup {
 public:
  enum class Group { inherited, own, session };

  // Throws std::system_error when posix_spawn's objects cannot be made.
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // In the child, in the order asked; each throws std::system_error.
  void open(int fd, const char* path, int flags);
  void duplicate(int from, int to);
  void closeFrom(int lowest);
  // A group of its own (so that a signal to the group reaches what it starts), or a session of
  // its own (so that the signals of our terminal do not).
  void group(Group group);

  // Starts `program` with the words (the first is its name) in the environment `envp`, a list
  // ending with nullptr. Throws std::system_error naming `what` when it cannot be started.
  pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& words, char* const* envp,
              const std::string& what);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  short flags_ = 0;
};

}  // namespace velmo
