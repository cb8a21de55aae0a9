// corvanta._native: the engine's public API for Python. The Python package
// (corvanta/__init__.py) builds the user-facing classes on these.
//
// Long requests run with the GIL released. Their progress reaches Python on
// the calling thread, at most 20 times a second, and Ctrl-C is noticed there
// too: it stops the request by the engine's rule (after the current file,
// committing what is finished) and is raised once the request has returned.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "corvanta/Archive.h"
#include "corvanta/Compare.h"
#include "corvanta/Names.h"
#include "corvanta/Reader.h"
#include "corvanta/Requests.h"
#include "corvanta/Text.h"

namespace py = pybind11;
using namespace corvanta;

namespace {

// --- errors ----------------------------------------------------------------------

// The package's factory of its exception objects, by the engine's kind
// name ("not found", "archive full", ...), errno and message.
py::object* errorFactory = nullptr;

// Needs the GIL, since it calls the Python factory and sets the interpreter's error state; code
// that runs with it released has to take it back first. The exception is set with its own type, so
// Python can catch it by the class the factory chose. Until a factory has been set, the caller
// gets pybind11's RuntimeError with the bare message.
[[noreturn]] void Raise(ErrorKind kind, int err, const std::string& message) {
  if (!errorFactory) throw std::runtime_error(message);
  py::object e = (*errorFactory)(KindName(kind), err, message);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
  throw py::error_already_set();
}

[[noreturn]] void Raise(const Problem& p) { Raise(p.Kind, p.Errno, p.Message); }

// A request's outcome: the first problem is raised when nothing was done.
void RaiseIfFailed(const Outcome& out) {
  // A partly done request isn't raised: 2 of 3 files done and one error returns normally, with the
  // error in the result's list, while 0 done and one error raises. A rollback raises whatever Done
  // says. A stop with nothing done doesn't raise here.
  if (out.RolledBack || (!out.Errors.empty() && out.Done == 0 && !out.Stopped)) Raise(out.Errors.front());
}

// Turns the engine's Error into the package's exception. Python errors already thrown inside f, as
// by TNative::A, pass through unchanged. The handler calls Raise, so the GIL must be held when it
// is entered; an f that releases it does so in a scope that ends before the exception gets here.
template <class F>
auto Guarded(F&& f) {
  try {
    return f();
  } catch (const Error& e) {
    Raise(e.Kind(), e.Errno(), e.what());
  }
}

// --- progress and Ctrl-C ----------------------------------------------------------

// Made on the calling thread with the GIL held; the request then runs with
// it released, and the hooks take it back only when they must.
class TCallbacks {
 public:
  explicit TCallbacks(py::object progress) : progress_(std::move(progress)) {}

  // Once true it stays true, so a request that asks again after a stop gets the same answer
  // without taking the GIL.
  bool Stop() {
    if (stopped_) return true;
    if (!Due()) return false;
    py::gil_scoped_acquire gil;
    // Python's own signal handler runs inside this call and leaves its exception set. That is
    // cleared, because the request still has to finish its current file and return; RaisePending
    // raises KeyboardInterrupt afterwards.
    if (PyErr_CheckSignals() != 0) {
      interrupt_ = true;
      stopped_ = true;
      PyErr_Clear();
    }
    return stopped_;
  }

  void Report(uint64_t done, uint64_t total) {
    // Without a callback the clock isn't touched, so Report doesn't use up a turn that Stop needs
    // for signals. The last report, with done equal to total, gets through even when it isn't due.
    if (progress_.is_none() || (!Due() && done != total)) return;
    py::gil_scoped_acquire gil;
    // A Python exception must not unwind through the engine in the middle of a change. It is kept
    // in failure_, and the request learns of it by its next call to Stop.
    try {
      progress_(done, total);
    } catch (py::error_already_set& e) {
      // An exception in the callback stops the request, as Ctrl-C does.
      failure_ = std::move(e);
      stopped_ = true;
    }
  }

  // The hooks capture this, so the Control must not be used after the TCallbacks object is gone.
  // RunLong keeps that object on its stack for the whole request.
  Control AsControl() {
    Control c;
    c.StopRequested = [this] { return Stop(); };
    c.Progress = [this](uint64_t done, uint64_t total) { Report(done, total); };
    return c;
  }

  // After the request, with the GIL held again.
  void RaisePending() {
    // A callback's own exception goes before a KeyboardInterrupt when both are pending.
    if (failure_) throw std::move(*failure_);
    if (interrupt_) {
      PyErr_SetNone(PyExc_KeyboardInterrupt);
      throw py::error_already_set();
    }
  }

 private:
  // Stop and Report share this clock. A call that is due restarts it: after one at 100 ms, a call
  // at 120 ms is refused and one at 150 ms is let through.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    return true;
  }

  py::object progress_;
  std::chrono::steady_clock::time_point last_{};
  bool stopped_ = false;
  bool interrupt_ = false;
  std::optional<py::error_already_set> failure_;
};

// Runs a request without the GIL and hands back its result, or raises. Result is built while the
// GIL is released, so it must hold no Python objects; the callers turn it into dicts and lists
// afterwards. It needs no default constructor, thanks to the optional.
template <class Result, class F>
Result RunLong(py::object progress, F&& request) {
  // Declared outside the released scope, because it owns Python references that may be dropped
  // only with the GIL held. On return and on an exception alike, the GIL is back before hooks is
  // destroyed.
  TCallbacks hooks(std::move(progress));
  std::optional<Result> out;
  {
    py::gil_scoped_release released;
    try {
      out.emplace(request(hooks));
    } catch (const Error& e) {
      py::gil_scoped_acquire gil;
      Raise(e.Kind(), e.Errno(), e.what());
    }
  }
  // Comes before the result is returned, so an interrupted request raises even though it finished
  // part of its work. That part stays in the archive but isn't reported in a dict.
  hooks.RaisePending();
  return std::move(*out);
}

py::dict OutcomeDict(const Outcome& out) {
  py::dict d;
  d["done"] = out.Done;
  d["total"] = out.Total;
  d["warnings"] = out.Warnings;
  // Each Problem is converted to a string first, which pybind11/stl.h can then turn into a Python
  // list.
  std::vector<std::string> errors(out.Errors.begin(), out.Errors.end());
  d["errors"] = errors;
  d["stopped"] = out.Stopped;
  d["unneeded"] = out.Unneeded;
  return d;
}

// --- the handle --------------------------------------------------------------------

class TNative {
 public:
  explicit TNative(std::unique_ptr<Archive> a) : a_(std::move(a)) {}

  // The methods reach the archive through here, so using a closed one raises a Python error and
  // doesn't follow a null pointer. Needs the GIL when the archive is closed.
  Archive& A() {
    if (!a_) Raise(ErrorKind::Other, 0, "the archive is closed");
    return *a_;
  }

  void Close() {
    // The group was made on the archive, so it goes first. Closing twice does nothing the second
    // time.
    group_.reset();
    a_.reset();
  }

  // (index, path, name, is_dir, size, stored_size, compressed, dos_date,
  // first_cluster, fragments) of every live entry, in node order.
  py::list Entries() {
    Archive& a = A();
    py::list rows;
    Guarded([&] {
      // Held across the whole loop, so the node count and the rows describe one state of the
      // archive.
      Archive::Hold hold(a, LockFor::Reading);
      for (uint32_t i = 0; i < a.NodeCount(); ++i)
        if (a.Node(i).IsLive()) rows.append(Row(i));
      return 0;
    });
    return rows;
  }

  py::object Find(const std::string& typed) {
    Archive& a = A();
    // The return type is spelled out because the branches return different types, None and a
    // tuple. A missing path is None here, where Read raises for it.
    return Guarded([&]() -> py::object {
      Archive::Hold hold(a, LockFor::Reading);
      const uint32_t node = a.FindTyped(typed);
      if (node == NoEntry) return py::none();
      return Row(node);
    });
  }

  py::list Glob(const std::string& pattern) {
    Archive& a = A();
    py::list rows;
    Guarded([&] {
      Archive::Hold hold(a, LockFor::Reading);
      std::string reason;
      for (uint32_t node : ChooseEntries(a, pattern, false, &reason)) rows.append(Row(node));
      return 0;
    });
    return rows;
  }

  py::bytes Read(const std::string& typed) {
    Archive& a = A();
    std::string bytes;
    {
      // The contents are gathered in a std::string, since no Python object may be touched without
      // the GIL, and copied into bytes once it is back.
      py::gil_scoped_release released;
      try {
        Archive::Hold hold(a, LockFor::Reading);
        const uint32_t node = FileNode(a, typed);
        bytes.reserve(size_t(a.Node(node).Size()));
        ReadFile(a, node, [&](const uint8_t* p, size_t n) { bytes.append(reinterpret_cast<const char*>(p), n); });
      } catch (const Error& e) {
        // The Hold was destroyed on the way out of the try block, so this thread no longer holds
        // the archive's lock while it waits for the GIL.
        py::gil_scoped_acquire gil;
        Raise(e.Kind(), e.Errno(), e.what());
      }
    }
    return py::bytes(bytes);
  }

  py::dict Add(const std::vector<std::string>& sources, const std::string& to, py::object progress) {
    Archive& a = A();
    // Converted before RunLong starts, because a name that isn't allowed is raised here and that
    // needs the GIL.
    const std::string target = StoredDirectory(to);
    const Outcome out = RunLong<Outcome>(progress, [&](TCallbacks& h) { return corvanta::Add(a, target, sources, h.AsControl()); });
    RaiseIfFailed(out);
    return OutcomeDict(out);
  }

  py::dict WriteBytes(const std::string& typed, const py::bytes& data) {
    Archive& a = A();
    std::string reason;
    auto stored = StoredPathFromTyped(typed, &reason);
    // A path that converts to nothing is refused too; the converter then gives no reason, so a
    // message is supplied.
    if (!stored || stored->empty()) Raise(ErrorKind::NameNotAllowed, 0, reason.empty() ? "no path given" : reason);
    const std::string_view view = data;
    // The view points into the Python object; the engine gets its own copy to work from while the
    // GIL is released.
    std::vector<uint8_t> bytes(view.begin(), view.end());
    Outcome out;
    {
      py::gil_scoped_release released;
      out = Write(a, *stored, bytes);
    }
    RaiseIfFailed(out);
    return OutcomeDict(out);
  }

  py::dict Remove(const std::vector<std::string>& typed) {
    Archive& a = A();
    std::vector<std::string> stored;
    // All names are converted before anything is deleted, so one bad name leaves the archive
    // untouched.
    for (const std::string& t : typed) {
      std::string reason;
      auto p = StoredPathFromTyped(t, &reason);
      if (!p) Raise(ErrorKind::NameNotAllowed, 0, reason);
      stored.push_back(*p);
    }
    Outcome out;
    {
      py::gil_scoped_release released;
      out = DeletePaths(a, stored);
    }
    RaiseIfFailed(out);
    // Stricter than RaiseIfFailed: with 2 paths deleted and 1 failed, that call lets the outcome
    // pass because Done is 2, and this line raises the failure. The 2 deletions are not reported
    // then.
    if (!out.Errors.empty()) Raise(out.Errors.front());
    return OutcomeDict(out);
  }

  py::dict MoveTo(const std::vector<std::string>& sources, const std::string& destination) {
    Archive& a = A();
    Outcome out;
    {
      py::gil_scoped_release released;
      out = MoveTyped(a, sources, destination);
    }
    if (!out.Errors.empty()) Raise(out.Errors.front());
    return OutcomeDict(out);
  }

  py::dict MakeDirectory(const std::string& typed) {
    Archive& a = A();
    const Outcome out = MakeFolders(a, {typed});
    if (!out.Errors.empty()) Raise(out.Errors.front());
    return OutcomeDict(out);
  }

  py::dict UpdateFrom(const std::string& folder, const std::string& to, bool remove, bool dryRun, py::object progress) {
    Archive& a = A();
    const std::string target = StoredDirectory(to);
    UpdateOptions options;
    options.Delete = remove;
    options.DryRun = dryRun;
    const UpdateOutcome out = RunLong<UpdateOutcome>(
        progress, [&](TCallbacks& h) { return Update(a, folder, target, options, h.AsControl()); });
    RaiseIfFailed(out.Request);
    py::dict d = OutcomeDict(out.Request);
    py::list changes;
    // Kind is passed on as a string of one character. The list is filled from the outcome whether
    // or not this was a dry run.
    for (const UpdateChange& c : out.Changes)
      changes.append(py::make_tuple(std::string(1, c.Kind), ShownPath(c.Path), c.Directory));
    d["changes"] = changes;
    return d;
  }

  py::dict Defragment(py::object progress) {
    Archive& a = A();
    const Outcome out =
        RunLong<Outcome>(progress, [&](TCallbacks& h) { return corvanta::Defragment(a, h.AsControl()); });
    RaiseIfFailed(out);
    return OutcomeDict(out);
  }

  py::dict ExtractTo(const std::string& destination, std::optional<std::vector<std::string>> typed, py::object progress) {
    Archive& a = A();
    std::vector<uint32_t> nodes;
    Guarded([&] {
      Archive::Hold hold(a, LockFor::Reading);
      // None and an empty list differ: None takes everything at the top level, an empty list
      // chooses no nodes. One unknown name raises before extraction starts, so nothing has been
      // written by then.
      if (!typed) {
        nodes = a.TopLevel();
      } else {
        for (const std::string& t : *typed) {
          const uint32_t node = a.FindTyped(t);
          if (node == NoEntry) throw Error("\"" + t + "\" is not stored in the archive", ErrorKind::NotFound);
          nodes.push_back(node);
        }
      }
      return 0;
    });
    const ExtractOutcome out = RunLong<ExtractOutcome>(progress, [&](TCallbacks& h) {
      ExtractControl control;
      control.AbortRequested = [&h] { return h.Stop(); };
      control.Progress = [&h](const ExtractProgress& p) { h.Report(p.FilesDone, p.FilesTotal); };
      return Extract(a, nodes, destination, control);
    });
    // Files that couldn't be extracted don't raise; they are listed under "skipped" with their
    // reasons, and the caller has to look there.
    py::dict d;
    d["extracted"] = out.FilesExtracted;
    d["bytes"] = out.BytesExtracted;
    py::list skipped;
    for (const ExtractSkip& s : out.Skipped) skipped.append(py::make_tuple(s.Path, s.Reason));
    d["skipped"] = skipped;
    d["aborted"] = out.Aborted;
    d["summary"] = ExtractSummary(out);
    return d;
  }

  void BeginGroup() {
    Archive& a = A();
    if (group_) Raise(ErrorKind::Other, 0, "a change group is open already");
    group_ = Guarded([&] { return std::make_unique<ChangeGroup>(a); });
  }
  void EndGroup() {
    if (!group_) return;
    // Taken out of group_ before End runs, so the object has no open group afterwards even if End
    // throws, and BeginGroup can be called again. Ending without an open group does nothing.
    std::unique_ptr<ChangeGroup> g = std::move(group_);
    Guarded([&] {
      py::gil_scoped_release released;
      g->End();
      return 0;
    });
  }
  void RollBackGroup() {
    if (!group_) return;
    std::unique_ptr<ChangeGroup> g = std::move(group_);
    Guarded([&] {
      g->RollBack();
      return 0;
    });
  }

  py::tuple Info() {
    Archive& a = A();
    const Geometry g = GeometryOf(a);
    return py::make_tuple(a.Path(), g.ClusterSize, g.Clusters, g.RootEntries, g.FreeClusters,
                          py::bytes(g.Id).attr("decode")("cp1252"), a.IsReadOnly());
  }

  // Node of a stored file, under the caller's lock.
  static uint32_t FileNode(const Archive& a, const std::string& typed) {
    // Throws the engine's Error and not a Python exception, because Read calls this without the
    // GIL. The caller translates it.
    const uint32_t node = a.FindTyped(typed);
    if (node == NoEntry) throw Error("\"" + typed + "\" is not stored in the archive", ErrorKind::NotFound);
    if (a.Node(node).IsDirectory()) throw Error("\"" + typed + "\" is a directory", ErrorKind::Other, 21);
    return node;
  }

  // Builds Python objects, so it needs the GIL; the callers also hold the archive's lock. The
  // order of the fields is what the Python side unpacks, so a new one changes every user of the
  // rows.
  py::tuple Row(uint32_t node) {
    const Entry e = A().Node(node);
    return py::make_tuple(node, e.ShownPath(), Cp1252ToUtf8(e.Name()), e.IsDirectory(), e.Size(), e.StoredSize(),
                          e.IsCompressed(), e.DosDate(), e.FirstCluster(), FragmentCount(A(), node));
  }

 private:
  std::string StoredDirectory(const std::string& typed) {
    if (typed.empty()) return {};
    std::string reason;
    auto stored = StoredPathFromTyped(typed, &reason);
    if (!stored) Raise(ErrorKind::NameNotAllowed, 0, reason);
    return *stored;
  }

  // Declared before group_, so that it is destroyed after it, the order Close keeps as well.
  std::unique_ptr<Archive> a_;
  std::unique_ptr<ChangeGroup> group_;
};

// --- reading in pieces -----------------------------------------------------------------

// A stored file read at positions, decoding only the pieces a read needs;
// the lock is taken for each read, so other programs may change the
// archive between them (a changed archive ends the reader).
class TEntryReader {
 public:
  TEntryReader(TNative& owner, const std::string& typed) : owner_(owner), cache_(4u << 20) {
    Archive& a = owner_.A();
    Guarded([&] {
      Archive::Hold hold(a, LockFor::Reading);
      node_ = TNative::FileNode(a, typed);
      // Read under the same Hold as the node number, so the two belong together. ReadAt compares
      // it before using the file again.
      generation_ = a.Generation();
      file_ = std::make_unique<StoredFile>(a, node_, cache_, node_);
      return 0;
    });
  }

  uint64_t Size() const { return file_->Size(); }

  py::bytes ReadAt(uint64_t offset, size_t count) {
    Archive& a = owner_.A();
    std::string out;
    {
      py::gil_scoped_release released;
      try {
        Archive::Hold hold(a, LockFor::Reading);
        // Checked under the lock, so the archive can't pass the check and then be changed by
        // another program during the read. generation_ is set only once, so it is never brought up
        // to date with a changed archive.
        if (a.Generation() != generation_)
          throw Error(a.Path() + " was changed by another program while the file was being read");
        // Cut to what is left of the file: with 100 bytes stored, 20 wanted at 90 give 10, and any
        // read at 100 or beyond gives empty bytes. The test also keeps the subtraction from
        // wrapping. The second resize drops what Read didn't fill.
        if (offset < file_->Size()) {
          out.resize(size_t(std::min<uint64_t>(count, file_->Size() - offset)));
          out.resize(file_->Read(offset, reinterpret_cast<uint8_t*>(out.data()), out.size()));
        }
      } catch (const Error& e) {
        py::gil_scoped_acquire gil;
        Raise(e.Kind(), e.Errno(), e.what());
      }
    }
    return py::bytes(out);
  }

 private:
  TNative& owner_;
  PieceCache cache_;
  uint32_t node_ = NoEntry;
  uint64_t generation_ = 0;
  std::unique_ptr<StoredFile> file_;
};

// --- reading everything, decoded ahead ---------------------------------------------------

// Decodes the chosen files on worker threads, ahead of the Python loop that
// takes them in order, within a bounded number of bytes held at once. The
// archive's shared lock is held until the last file is taken.
class TReadAhead {
 public:
  // The members are initialised in the order they are declared: nodes_ takes the list before
  // results_ is sized from it. The workers start in the body, when all they use exists. They take
  // no lock of their own and rely on hold_.
  TReadAhead(TNative& owner, std::vector<uint32_t> nodes)
      : owner_(owner), nodes_(std::move(nodes)), hold_(owner.A(), LockFor::Reading), results_(nodes_.size()) {
    // At least two, also where hardware_concurrency can't tell and returns 0.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
  }

  // The workers are joined here, before the members they use are destroyed. Each finishes the file
  // it is decoding, as stopping_ is looked at only between files. Joining with the GIL held can't
  // deadlock on it, since Work never takes it.
  ~TReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // (row, bytes) of the next file, or None at the end.
  py::object Next() {
    if (taken_ == nodes_.size()) return py::none();
    TResult r;
    {
      py::gil_scoped_release released;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return results_[taken_].Ready; });
      // Moved out, so the slot doesn't keep the bytes once they are handed over. Only then are
      // they taken off held_, which makes room for more decoding.
      r = std::move(results_[taken_]);
      held_ -= r.Bytes.size();
    }
    changed_.notify_all();
    const uint32_t node = nodes_[taken_++];
    // taken_ has already moved on, so a caller that catches this error gets the following file
    // from the next call.
    if (r.Failed) Raise(r.Failure);
    return py::make_tuple(owner_.Row(node), py::bytes(r.Bytes));
  }

 private:
  struct TResult {
    bool Ready = false;
    bool Failed = false;
    Problem Failure{""};
    std::string Bytes;
  };
  static constexpr size_t kHeldBytes = 64u << 20;

  void Work() {
    Archive& a = owner_.A();
    for (;;) {
      size_t index;
      uint64_t size;
      {
        std::unique_lock lock(mutex_);
        // A file larger than the bound waits until it is the next one taken.
        changed_.wait(lock, [&] {
          // Also true when there is nothing left to do, so that the worker wakes up and returns.
          // Otherwise the next file must fit: with 60 MB held, one of 10 MB waits, and once a 20
          // MB result is taken it may start.
          if (stopping_ || next_ == nodes_.size()) return true;
          const uint64_t s = a.Node(nodes_[next_]).Size();
          return held_ + s <= kHeldBytes || next_ == taken_;
        });
        if (stopping_ || next_ == nodes_.size()) return;
        index = next_++;
        size = a.Node(nodes_[index]).Size();
        // The size is reserved before decoding, under the same lock as the claim on the index, so
        // two workers can't both count on the same room.
        held_ += size;
      }
      TResult r;
      try {
        StoredFile file(a, nodes_[index], cache_, nodes_[index]);
        r.Bytes.resize(size_t(file.Size()));
        r.Bytes.resize(file.Read(0, reinterpret_cast<uint8_t*>(r.Bytes.data()), r.Bytes.size()));
      } catch (const Error& e) {
        // Kept for Next, which raises it when this file's turn comes; files before it are still
        // delivered. An exception leaving a thread would end the process.
        r.Failed = true;
        r.Failure = Problem(e);
        r.Bytes.clear();
      }
      {
        std::lock_guard lock(mutex_);
        // The reservation is replaced by what is really held: a 10 MB file that failed gives all
        // 10 MB back, as its bytes were cleared.
        held_ -= size;
        held_ += r.Bytes.size();
        r.Ready = true;
        // Ready is set in the same locked step that stores the bytes, so Next never sees a
        // half-filled slot. Results may finish in any order; the index puts each in its place.
        results_[index] = std::move(r);
      }
      changed_.notify_all();
    }
  }

  TNative& owner_;
  std::vector<uint32_t> nodes_;
  Archive::Hold hold_;
  PieceCache cache_{8u << 20};
  std::vector<TResult> results_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;
  size_t taken_ = 0;
  uint64_t held_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::unique_ptr<TReadAhead> ReadAll(TNative& owner, const std::vector<std::string>& typed) {
  Archive& a = owner.A();
  return Guarded([&] {
    std::vector<uint32_t> nodes;
    {
      Archive::Hold hold(a, LockFor::Reading);
      // An unknown name or a directory raises here, before any thread is started. A name given
      // twice is decoded twice, with a slot for each.
      for (const std::string& t : typed) nodes.push_back(TNative::FileNode(a, t));
    }
    return std::make_unique<TReadAhead>(owner, std::move(nodes));
  });
}

py::list CheckFindings(const std::string& path, py::object progress) {
  // Damage that was found is returned as rows and not raised.
  const CheckResult result = RunLong<CheckResult>(progress, [&](TCallbacks& h) {
    CheckControl control;
    control.StopRequested = [&h] { return h.Stop(); };
    control.Progress = [&h](uint64_t done, uint64_t total) { h.Report(done, total); };
    return Check(path, control);
  });
  py::list findings;
  for (const CheckFinding& f : result.Findings) findings.append(py::make_tuple(f.Kind, f.Path, f.Message));
  return findings;
}

py::dict RepairArchive(const std::string& path, bool dryRun) {
  RepairOutcome out;
  {
    // Repair gets no hooks, so Ctrl-C is noticed by Python only after it has returned.
    py::gil_scoped_release released;
    out = Repair(path, dryRun);
  }
  if (out.RolledBack || !out.Errors.empty()) Raise(out.Errors.front());
  py::dict d;
  py::list changes;
  for (const RepairChange& c : out.Changes) changes.append(py::make_tuple(c.Path, c.What));
  d["changes"] = changes;
  d["warnings"] = out.Warnings;
  return d;
}

}  // namespace

// --- comparisons -------------------------------------------------------------------

// Folders by what is on disk, anything else as an archive read.
py::list DiffSides(const std::string& a, const std::string& b, bool aIsFolder, bool bIsFolder) {
  return Guarded([&] {
    // Declared outside the released scope so that the archives outlive the sides made from them. A
    // folder leaves its pointer null, and it isn't dereferenced then.
    std::unique_ptr<Archive> storedA, storedB;
    CompareOutcome out;
    {
      py::gil_scoped_release released;
      if (!aIsFolder) storedA = Archive::Open(a);
      if (!bIsFolder) storedB = Archive::Open(b);
      const CompareSide sideA = aIsFolder ? CompareSide::OfFolder(a) : CompareSide::OfArchive(*storedA);
      const CompareSide sideB = bIsFolder ? CompareSide::OfFolder(b) : CompareSide::OfArchive(*storedB);
      out = Compare(sideA, sideB);
    }
    py::list rows;
    for (const Difference& d : out.Differences)
      rows.append(py::make_tuple(std::string(1, char(d.Status)), d.Shown, d.SizeA, d.SizeB));
    return rows;
  });
}

PYBIND11_MODULE(_native, m) {
  m.doc() = "The Corvanta archive engine (use the corvanta package).";
  m.def("set_error_factory", [](py::object factory) {
    // The previous factory is released here, with the GIL held by the call. The last one is never
    // deleted: a static object would drop its Python reference at exit, when the interpreter may
    // be gone.
    delete errorFactory;
    errorFactory = new py::object(std::move(factory));
  });

  m.def("open", [](const std::string& path, bool change) {
    return Guarded([&] {
      return std::make_unique<TNative>(Archive::Open(path, change ? Access::Change : Access::Read));
    });
  });
  m.def("create", [](const std::string& path, uint64_t clusterSize, uint64_t clusters, uint64_t rootEntries,
                     const std::string& id, bool force) {
    NewArchive wanted{clusterSize, clusters, rootEntries, id, force};
    return Guarded([&] { return std::make_unique<TNative>(Archive::Create(path, wanted)); });
  });
  m.def("check", &CheckFindings);
  m.def("repair", &RepairArchive);
  m.def("diff", &DiffSides);

  // The classes bind no constructor, so Python gets their objects only from the functions here.
  // TEntryReader and TReadAhead keep a plain reference to their TNative; keep_alive<0, 1> stops
  // Python from collecting it while one of them exists.
  py::class_<TNative>(m, "Native")
      .def("close", &TNative::Close)
      .def("entries", &TNative::Entries)
      .def("find", &TNative::Find)
      .def("glob", &TNative::Glob)
      .def("read", &TNative::Read)
      .def("add", &TNative::Add)
      .def("write", &TNative::WriteBytes)
      .def("remove", &TNative::Remove)
      .def("move", &TNative::MoveTo)
      .def("mkdir", &TNative::MakeDirectory)
      .def("update", &TNative::UpdateFrom)
      .def("defragment", &TNative::Defragment)
      .def("extract", &TNative::ExtractTo)
      .def("begin_group", &TNative::BeginGroup)
      .def("end_group", &TNative::EndGroup)
      .def("rollback_group", &TNative::RollBackGroup)
      .def("info", &TNative::Info)
      .def("reader", [](TNative& n, const std::string& path) { return std::make_unique<TEntryReader>(n, path); },
           py::keep_alive<0, 1>())
      .def("read_all", &ReadAll, py::keep_alive<0, 1>());

  py::class_<TEntryReader>(m, "EntryReader").def("size", &TEntryReader::Size).def("read_at", &TEntryReader::ReadAt);
  py::class_<TReadAhead>(m, "ReadAhead").def("next", &TReadAhead::Next);
}
