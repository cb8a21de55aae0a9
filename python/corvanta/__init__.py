"""Read, build and change Corvanta ``.vfs`` game archives from Python.

>>> import corvanta
>>> with corvanta.create("mod.vfs") as archive:
...     archive.add(["build/maps"])
...     archive.write("maps/levels.txt", b"level1\\n")
...     with archive.changes():          # one transaction
...         archive.remove(["maps/old.map"])

Paths inside an archive are written with "/" between names and compared
without regard to the case of A to Z, as the archive compares them.  Every
request takes the archive's lock for its own length, so other programs may
use the archive between calls; inside ``with archive.changes():`` the lock is
held until the block ends.
"""

from __future__ import annotations

import datetime
import errno as _errno
import io
import os
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Callable, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _native

__all__ = [
    "Archive", "Entry", "Finding", "Report", "EntryReader", "open", "create", "diff",
    "Error", "ArchiveLocked", "ArchiveFull", "RootTableFull", "NameNotAllowed",
    "NotFound", "Exists", "Damaged", "ReadOnly", "Stopped",
]

PathLike = Union[str, "os.PathLike[str]"]
Progress = Optional[Callable[[int, int], None]]


class Error(Exception):
    """Base of the errors the engine reports; ``kind`` names its kind."""

    kind = "refused"

    def __init__(self, message: str, kind: str = "refused") -> None:
        super().__init__(message)
        self.kind = kind


class ArchiveLocked(Error):
    """Another program holds the archive's lock."""


class ArchiveFull(Error):
    """Too few free clusters, or the archive would grow past its largest length."""


class RootTableFull(Error):
    """Every row of the archive's root table is in use."""


class NameNotAllowed(Error):
    """A name the archive or the host can't take (or a name that is too long)."""


class NotFound(Error):
    """Nothing is stored at that path."""


class Exists(Error):
    """An entry of that name is stored already."""


class Damaged(Error):
    """The archive, or the entry named, doesn't read as it should."""


class ReadOnly(Error):
    """The archive was opened for reading, or damage keeps it from changing."""


class Stopped(Error):
    """The request was asked to stop."""


_KINDS = {
    "locked": ArchiveLocked,
    "archive full": ArchiveFull,
    "root table full": RootTableFull,
    "name not allowed": NameNotAllowed,
    "name too long": NameNotAllowed,
    "not found": NotFound,
    "exists": Exists,
    "damaged": Damaged,
    "read-only": ReadOnly,
    "stopped": Stopped,
}


def _make_error(kind: str, err: int, message: str) -> Exception:
    if kind == "I/O error":
        return OSError(err or _errno.EIO, message)
    return _KINDS.get(kind, Error)(message, kind)


_native.set_error_factory(_make_error)


def _dos_date(value: int) -> Optional[datetime.datetime]:
    try:
        return datetime.datetime(
            1980 + ((value >> 25) & 0x7F), (value >> 21) & 0x0F, (value >> 16) & 0x1F,
            (value >> 11) & 0x1F, (value >> 5) & 0x3F, (value & 0x1F) * 2)
    except ValueError:
        return None


@dataclass(frozen=True)
class Entry:
    """One stored file or directory."""

    path: str
    """Its path in the archive, with "/" between names."""
    name: str
    is_dir: bool
    size: int
    """What the file reads as."""
    stored_size: int
    """What its cluster chain holds (less than size when compressed)."""
    compressed: bool
    date: Optional[datetime.datetime]
    """The stored date (local time, to two seconds), or None when it doesn't convert."""
    first_cluster: int
    fragments: int
    """Runs of consecutive clusters in its chain."""

    @staticmethod
    def _from_row(row: tuple) -> "Entry":
        _, path, name, is_dir, size, stored, compressed, date, first, fragments = row
        return Entry(path, name, is_dir, size, stored, compressed, _dos_date(date), first, fragments)


@dataclass(frozen=True)
class Finding:
    """Damage that ``check`` found."""

    kind: str
    path: str
    message: str


@dataclass
class Report:
    """What a changing request did."""

    done: int = 0
    total: int = 0
    warnings: List[str] = field(default_factory=list)
    errors: List[str] = field(default_factory=list)
    stopped: bool = False
    changes: List[Tuple[str, str, bool]] = field(default_factory=list)
    skipped: List[Tuple[str, str]] = field(default_factory=list)
    summary: str = ""

    @property
    def ok(self) -> bool:
        return not self.errors and not self.skipped and not self.stopped

    @staticmethod
    def _from(d: dict) -> "Report":
        return Report(done=d.get("done", d.get("extracted", 0)), total=d.get("total", 0),
                      warnings=list(d.get("warnings", [])), errors=list(d.get("errors", [])),
                      stopped=bool(d.get("stopped", d.get("aborted", False))),
                      changes=list(d.get("changes", [])), skipped=list(d.get("skipped", [])),
                      summary=d.get("summary", ""))


class EntryReader(io.RawIOBase):
    """A stored file as a seekable binary file; only the pieces read are decoded."""

    def __init__(self, native_reader) -> None:
        super().__init__()
        self._reader = native_reader
        self._size = native_reader.size()
        self._position = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}[whence]
        if base + offset < 0:
            raise ValueError("negative seek position")
        self._position = base + offset
        return self._position

    def tell(self) -> int:
        return self._position

    def readinto(self, buffer) -> int:
        data = self._reader.read_at(self._position, len(buffer))
        buffer[:len(data)] = data
        self._position += len(data)
        return len(data)

    def readall(self) -> bytes:
        return self.read(max(0, self._size - self._position))

    @property
    def size(self) -> int:
        return self._size


def _paths(paths: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    if isinstance(paths, (str, os.PathLike)):
        return [os.fspath(paths)]
    return [os.fspath(p) for p in paths]


class Archive:
    """An open archive.  Use it as a context manager, or call close()."""

    def __init__(self, native, path: str) -> None:
        self._native = native
        self.path = path
        self._grouped = False

    # --- lifetime ------------------------------------------------------------------
    def close(self) -> None:
        """Closes the archive; an open change group is rolled back."""
        if self._native is not None:
            self._native.close()
            self._native = None

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    @property
    def _n(self):
        if self._native is None:
            raise ValueError("the archive is closed")
        return self._native

    # --- reading ---------------------------------------------------------------------
    def entries(self) -> Iterator[Entry]:
        """Every stored entry, in stored order."""
        return (Entry._from_row(r) for r in self._n.entries())

    def __getitem__(self, path: str) -> Entry:
        row = self._n.find(path)
        if row is None:
            raise KeyError(path)
        return Entry._from_row(row)

    def __contains__(self, path: object) -> bool:
        return isinstance(path, str) and self._n.find(path) is not None

    def glob(self, pattern: str) -> List[Entry]:
        """Entries a pattern chooses ("*", "?", "[...]"), as the command line chooses them."""
        return [Entry._from_row(r) for r in self._n.glob(pattern)]

    def read(self, path: str) -> bytes:
        """The decoded bytes of a stored file.  Raises NotFound or Damaged."""
        return self._n.read(path)

    def read_all(self, paths: Optional[Iterable[str]] = None) -> Iterator[Tuple[Entry, bytes]]:
        """(entry, bytes) of each file, decoded ahead on all cores.

        Without paths, every stored file.  The archive's shared lock is held
        until the iterator ends, and no change may be made meanwhile."""
        chosen = [e.path for e in self.entries() if not e.is_dir] if paths is None else list(paths)
        ahead = self._n.read_all(chosen)
        while True:
            item = ahead.next()
            if item is None:
                return
            yield Entry._from_row(item[0]), item[1]

    def open_entry(self, path: str) -> EntryReader:
        """A stored file as a seekable binary file object, in bounded memory."""
        return EntryReader(self._n.reader(path))

    def extract(self, dest: PathLike, paths: Optional[Iterable[str]] = None, progress: Progress = None) -> Report:
        """Writes entries (all when paths is None) below dest, as the command line does.

        No stored name writes outside dest.  Entries that can't be written are
        listed in the report's ``skipped``; raises Damaged when any was skipped."""
        report = Report._from(self._n.extract(os.fspath(dest), None if paths is None else list(paths), progress))
        if report.skipped:
            raise Damaged(report.summary + ": " + "; ".join(reason for _, reason in report.skipped[:5]), "damaged")
        return report

    def info(self) -> dict:
        """The archive's geometry: cluster size, clusters, root entries, free clusters, id."""
        path, cluster, clusters, roots, free, ident, read_only = self._n.info()
        return {"path": path, "cluster_size": cluster, "clusters": clusters, "root_entries": roots,
                "free_clusters": free, "id": ident, "read_only": read_only}

    # --- changing ----------------------------------------------------------------------
    def add(self, sources: Union[PathLike, Iterable[PathLike]], to: Optional[str] = None,
            progress: Progress = None) -> Report:
        """Stores files and folders from disk into the directory ``to`` (the top level by default).

        Raises ArchiveFull, RootTableFull, NameNotAllowed or OSError when
        nothing could be stored; items refused one by one are in the report."""
        return Report._from(self._n.add(_paths(sources), to or "", progress))

    def write(self, path: str, data: bytes) -> Report:
        """Stores bytes made in memory as the file at path, replacing a stored file there."""
        return Report._from(self._n.write(path, bytes(data)))

    def remove(self, paths: Union[str, Iterable[str]]) -> Report:
        """Deletes stored entries (a directory with everything below it).  Raises NotFound."""
        return Report._from(self._n.remove([paths] if isinstance(paths, str) else list(paths)))

    def move(self, src: Union[str, Sequence[str]], dest: str) -> Report:
        """Renames or moves entries, as mv does: into dest when it is a directory."""
        return Report._from(self._n.move([src] if isinstance(src, str) else list(src), dest))

    def mkdir(self, path: str) -> Report:
        """Makes a directory, and the ones on the way.  Raises Exists."""
        return Report._from(self._n.mkdir(path))

    def update(self, folder: PathLike, to: Optional[str] = None, delete: bool = False, dry_run: bool = False,
               progress: Progress = None) -> Report:
        """Makes the directory ``to`` hold what folder holds; ``changes`` lists (kind, path, is_dir)."""
        return Report._from(self._n.update(os.fspath(folder), to or "", delete, dry_run, progress))

    def defragment(self, progress: Progress = None) -> Report:
        """Lays every entry's clusters out contiguously."""
        return Report._from(self._n.defragment(progress))

    def check(self, progress: Progress = None) -> List[Finding]:
        """Verifies the archive and its hash list; an empty list means no damage."""
        return [Finding(*f) for f in _native.check(self.path, progress)]

    def repair(self, dry_run: bool = False) -> Report:
        """Mends a damaged archive; ``changes`` lists (path, what).  Close other handles first."""
        return Report._from(_native.repair(self.path, dry_run))

    @contextmanager
    def changes(self) -> Iterator["Archive"]:
        """Groups every change inside the block into one transaction.

        The archive's exclusive lock is held from the first change to the end
        of the block; any exception leaving the block (KeyboardInterrupt too)
        rolls it all back."""
        self._n.begin_group()
        try:
            yield self
        except BaseException:
            self._n.rollback_group()
            raise
        self._n.end_group()


def open(path: PathLike, mode: str = "r") -> Archive:  # noqa: A001 - as zipfile.ZipFile
    """Opens an archive: mode "r" to read, "a" to change it.  Raises ArchiveLocked, Damaged or OSError."""
    if mode not in ("r", "a"):
        raise ValueError("mode must be 'r' or 'a'")
    name = os.fspath(path)
    return Archive(_native.open(name, mode == "a"), name)


def create(path: PathLike, cluster_size: int = 4096, clusters: int = 12800, root_entries: int = 64,
           id: str = "", force: bool = False) -> Archive:  # noqa: A002 - the archive's own field name
    """Makes a new, empty archive and opens it for changing.  Raises Exists unless force."""
    name = os.fspath(path)
    return Archive(_native.create(name, cluster_size, clusters, root_entries, id, force), name)


def diff(a: PathLike, b: PathLike) -> List[Tuple[str, str, int, int]]:
    """What differs between two archives, or an archive and a folder, as the command line's diff sees it.

    One (status, path, size_a, size_b) a difference, in path order: "A" only in b, "D" only in a, "M" other
    bytes, "T" a file on one side and a directory on the other, "!" trouble (a damaged entry, a folder name
    the archive can't store).  Paths are shown paths, "/" between names.
    """
    first, second = os.fspath(a), os.fspath(b)
    return _native.diff(first, second, os.path.isdir(first), os.path.isdir(second))
