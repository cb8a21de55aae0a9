// The one error type every front end sees from the engine. Its kind says
// what went wrong, so a front end picks its own answer (an exit status, an
// errno, a translated text) without reading the message, which stays the
// engine's English text for the user.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace corvanta {

enum class ErrorKind {
  Other,           // a refusal with no kind of its own
  NotFound,        // nothing is stored at that path
  Exists,          // an entry of that name is there already
  NameNotAllowed,  // a name the archive or the host can't take
  NameTooLong,     // more than the 65 characters an entry name may have
  ArchiveFull,     // too few free clusters, or past the largest archive length
  RootTableFull,   // every row of the root table is in use
  Locked,          // another program holds the archive's lock
  Damaged,         // the archive, or the entry named, doesn't read as it should
  ReadOnly,        // opened for reading, or damage keeps it from changing
  Io,              // a read or write of a file on disk failed; see Errno()
  Stopped,         // asked to stop
};

// "not found", "archive full": the kind as a short text, for logs.
const char* KindName(ErrorKind kind);

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::Other, int errnoValue = 0)
      : std::runtime_error(message), kind_(kind), errno_(errnoValue) {}
  ErrorKind Kind() const { return kind_; }
  // The system's error number of a failed read or write, 0 when unknown.
  int Errno() const { return errno_; }

 private:
  ErrorKind kind_;
  int errno_;
};

// One item of a request that was refused or failed, with its kind.
struct Problem {
  Problem(std::string message, ErrorKind kind = ErrorKind::Other, int errnoValue = 0)
      : Message(std::move(message)), Kind(kind), Errno(errnoValue) {}
  Problem(const char* message) : Problem(std::string(message)) {}
  Problem(const Error& e) : Problem(e.what(), e.Kind(), e.Errno()) {}
  // Reads as its message, as the plain texts outcomes held before kinds.
  operator const std::string&() const { return Message; }
  bool operator==(const std::string& text) const { return Message == text; }
  template <class Stream>
  friend Stream& operator<<(Stream& out, const Problem& p) {
    out << p.Message;
    return out;
  }

  std::string Message;
  ErrorKind Kind;
  int Errno;
};

// The same problem, its message led by a text that names the item.
inline Problem Prefixed(const std::string& lead, const Problem& p) {
  return Problem(lead + p.Message, p.Kind, p.Errno);
}

}  // namespace corvanta
