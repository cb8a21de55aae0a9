// How a changing request runs: refused up front on a read-only archive, its
// body under the tree's stop and progress hooks, then one commit; a failed
// write anywhere rolls the archive back to its last commit.
#pragma once

#include <string>
#include <vector>

#include "Requests.h"
#include "VFSFile.h"
#include "VFSTree.h"
#include "VfsErrors.h"

namespace vfs {

// After a failed write: back to the last commit, and say so in errors
// ("what" names the change: "change", "repair").
void RollBackAfter(TVFSFile& a, const EVFSError& failure, std::vector<corvanta::Problem>& errors,
                   const std::string& what = "change");
inline void RollBackAfter(TVFSFile& a, const EVFSError& failure, TRequestOutcome& out) {
  out.RolledBack = true;
  RollBackAfter(a, failure, out.Errors);
}

// True, with the reason in out, when the archive may not be changed.
bool Refused(TVFSFile& a, TRequestOutcome& out);

// How a request ends when its body wrote nothing (every item refused).
enum class TIdleCommit { Commit, Skip };

// Runs a request's body with the tree's stop and progress hooks, then
// commits; a failed write anywhere rolls back instead. With Skip, a body
// that wrote nothing leaves the archive and its hash list untouched.
template <typename Body>
void RunChange(TVFSFile& a, TRequestOutcome& out, const TRequestControl& control, Body&& body,
               TIdleCommit idle = TIdleCommit::Commit) {
  TVFSTree& tree = *a.Tree;
  tree.StopRequested = control.StopRequested;
  tree.FileStored = [&] {
    ++out.Done;
    if (control.Progress) control.Progress(out.Done, out.Total);
  };
  struct THooksOff {
    TVFSTree& t;
    ~THooksOff() {
      t.StopRequested = nullptr;
      t.FileStored = nullptr;
    }
  } off{tree};
  try {
    body();
  } catch (const TStopRequested&) {
    out.Stopped = true;
  } catch (const EVFSIoError& e) {
    RollBackAfter(a, e, out);
    return;
  }
  if (idle == TIdleCommit::Skip && a.PendingChangeBytes() == 0) return;
  try {
    a.WriteHeader(false);
  } catch (const EVFSIoError& e) {
    RollBackAfter(a, e, out);
  }
}

// Runs one item of a request: a refusal of that item is recorded in out and
// the request goes on; a failed write ends the request. True when it ran.
template <typename Item>
bool RunItem(TRequestOutcome& out, Item&& item) {
  try {
    item();
    return true;
  } catch (const EVFSIoError&) {
    throw;
  } catch (const EVFSError& e) {
    out.Errors.push_back(e);
    return false;
  }
}

}  // namespace vfs
