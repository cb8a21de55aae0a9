// corvanta-cli mount: the archive as a folder until it is unmounted.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "CliOutput.h"
#include "Commands.h"
#include "MountArchive.h"
#include "MountCommits.h"
#include "MountOperations.h"
#include "MountPrefetch.h"

namespace cli {

namespace {

// Why this machine can't mount, or empty when it may try.
std::string MountRefusal(const std::string& mountPoint) {
  if (access("/dev/fuse", F_OK) != 0)
    return "can't mount: /dev/fuse is missing (load the fuse module, or give the container the device)";
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return std::string("can't mount: /dev/fuse can't be opened: ") + std::strerror(errno);
  struct stat st;
  if (stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "can't mount: \"" + mountPoint + "\" is not a folder";
  return {};
}

std::string MountOptions(const TMountedArchive& m) {
  std::string name = m.ArchivePath();
  for (char& c : name)
    if (c == ',') c = '_';  // the option separator
  std::string options = "fsname=" + name + ",subtype=corvanta,default_permissions";
  if (!m.ReadWrite()) options += ",ro";
  return options;
}

// Runs the loop, with small files read ahead on a read-only mount and the
// changes committed as they come on a read-write one. Threads start only
// here: going to the background forks.
int ServeRequests(TMountedArchive& m, fuse* f, const std::string& mountPoint,
                  std::unique_ptr<TMountPrefetch>& prefetch) {
  std::unique_ptr<TMountCommits> commits;
  if (m.ReadWrite()) {
    commits = std::make_unique<TMountCommits>(m, TCommitIntervals::FromEnvironment());
  } else {
    prefetch = std::make_unique<TMountPrefetch>(m, fuse_get_session(f), mountPoint);
    m.SetPrefetch(prefetch.get());
  }
  // A read-write mount serves on one thread: its changes have the tree to
  // themselves anyway, and handing each small request from thread to thread
  // costs cp -r and rm -r more than half their time.
  const int served = m.ReadWrite() ? fuse_loop(f) : fuse_loop_mt(f, 0);
  const int status = served >= 0 ? ExitOk : ExitError;  // a signal number after Ctrl-C
  m.SetPrefetch(nullptr);
  return status;
}

// Serves requests until the mount is taken away (fusermount3 -u, or Ctrl-C
// in the foreground).
int Serve(TMountedArchive& m, const std::string& mountPoint, bool foreground) {
  const std::string options = MountOptions(m);
  const char* argv[] = {"corvanta-cli", "-o", options.c_str()};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  const fuse_operations ops = MountOperations(m.ReadWrite());
  fuse* f = fuse_new(&args, &ops, sizeof ops, &m);
  fuse_opt_free_args(&args);  // fuse_new may have added arguments of its own
  if (!f) {
    PrintError(m.ArchivePath(), "can't start the mount");
    return ExitError;
  }
  if (fuse_mount(f, mountPoint.c_str()) != 0) {
    fuse_destroy(f);
    PrintError(m.ArchivePath(), "can't mount at \"" + mountPoint +
                                    "\": it needs the right to mount (root, or fusermount3 installed)");
    return ExitError;
  }
  int status = ExitError;
  std::unique_ptr<TMountPrefetch> prefetch;
  if (fuse_set_signal_handlers(fuse_get_session(f)) == 0) {
    if (fuse_daemonize(foreground ? 1 : 0) == 0) status = ServeRequests(m, f, mountPoint, prefetch);
    fuse_remove_signal_handlers(fuse_get_session(f));
  }
  if (prefetch) prefetch->Stop();
  fuse_unmount(f);  // ends what the prefetch still waits for
  prefetch.reset();
  fuse_destroy(f);
  return status;
}

}  // namespace

int RunMount(const std::string& archive, const std::string& mountPoint, bool readWrite, bool foreground) {
  const std::string refusal = MountRefusal(mountPoint);
  if (!refusal.empty()) {
    PrintError(archive, refusal);
    return ExitError;
  }
  // In the background the working folder becomes "/": the journal and the
  // hash list beside the archive must still be found.
  TMountedArchive mounted(std::filesystem::absolute(archive).string(), readWrite);
  return Serve(mounted, std::filesystem::absolute(mountPoint).lexically_normal().string(), foreground);
}

}  // namespace cli
