/*
 * Turns an error kind into its short fixed English phrase; the result points to a string literal,
 * so it stays valid for the whole run and nobody frees it.
 */
#include "corvanta/Error.h"

namespace corvanta {

const char* KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "refused";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::Exists: return "exists";
    case ErrorKind::NameNotAllowed: return "name not allowed";
    case ErrorKind::NameTooLong: return "name too long";
    case ErrorKind::ArchiveFull: return "archive full";
    case ErrorKind::RootTableFull: return "root table full";
    case ErrorKind::Locked: return "locked";
    case ErrorKind::Damaged: return "damaged";
    case ErrorKind::ReadOnly: return "read-only";
    case ErrorKind::Io: return "I/O error";
    case ErrorKind::Stopped: return "stopped";
  }
  // Reached only by a value that matches no case, such as one cast from an integer.
  return "refused";
}

}  // namespace corvanta
