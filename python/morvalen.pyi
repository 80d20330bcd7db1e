# SPDX-License-Identifier: MIT
"""FidoNet message bases: JAM, Squish, Hudson, Ezycom and *.MSG directories."""

import datetime
import os
from collections.abc import Collection, Iterable, Iterator, Mapping
from types import TracebackType
from typing import Literal, TypeVar, overload

__version__: str

_T = TypeVar("_T")
_Text = str | bytes
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_ConfigKind = Literal["detect", "fidoconfig", "crashmail", "areasbbs", "squish"]
_MailType = Literal["local", "echo", "net"]

class Error(OSError):
    """A failure of the message base: an OSError with the errno behind it
    (None where POSIX has no word for it), the file concerned (filename),
    the format, its error number and that number's text."""

    format: str
    number: int
    description: str
    def __init__(
        self,
        errno: int | None,
        strerror: str,
        filename: str | None = ...,
        format: str = ...,
        number: int = ...,
        description: str | None = ...,
    ) -> None: ...
    @property
    def text(self) -> str:
        """The meaning of the error number, from the format's own table."""

class ConfigError(ValueError):
    """An area tag that a tosser's configuration could not turn into a base."""

    problems: list[str]
    def __init__(self, message: str, problems: Iterable[str] = ...) -> None: ...

class Message:
    """One stored message; texts decoded from its charset (CP437 by default)."""

    @property
    def number(self) -> int:
        """The number shown to people (Squish: the position in the base)."""
    @property
    def key(self) -> int:
        """The stored number, which never moves: what area[key] takes."""
    @property
    def sender(self) -> str:
        """The sender's name."""
    @property
    def to(self) -> str:
        """The addressee's name."""
    @property
    def subject(self) -> str:
        """The subject."""
    @property
    def orig(self) -> str:
        """Where it was written: "2:250/1.3"."""
    @property
    def dest(self) -> str:
        """Where it goes (netmail): "2:250/1"."""
    @property
    def written(self) -> datetime.datetime | None:
        """When it was written: aware where TZUTC gives the offset, else naive;
        None when not dated."""
    @property
    def arrived(self) -> datetime.datetime | None:
        """When it reached this system (naive), where the format keeps it."""
    @property
    def attributes(self) -> frozenset[str]:
        """Its attributes: "local", "received", "private", "crash", "kill-sent",
        "sent", "file-attach", "receipt-request", "audit-request",
        "is-receipt", "file-request", "echoed"."""
    @property
    def control_lines(self) -> list[str]:
        """The control lines without their 0x01 mark: "MSGID: 2:250/1 1a2b3c4d"."""
    @property
    def trailer(self) -> list[str]:
        """The SEEN-BY, PATH and Via lines after the body."""
    @property
    def text(self) -> str:
        """The body, decoded; lines end in "\\r"."""
    @property
    def raw(self) -> bytes:
        """The body's bytes as stored."""
    @property
    def charset(self) -> str:
        """The charset its texts are decoded from: "CP437", "CP866", "UTF-8"."""
    @property
    def reply_to(self) -> int:
        """The key of the message this one answers; 0 for none."""
    @property
    def next_reply(self) -> int:
        """The key of the next message of its reply chain; 0 for none."""
    @property
    def text_incomplete(self) -> bool:
        """True when the base could not give the whole text."""
    def control(self, keyword: str) -> str | None:
        """The value of the first control line with this keyword, or None."""

class Walk(Iterator[Message]):
    """A walk over the live messages of an area."""

    def __iter__(self) -> Walk: ...
    def __next__(self) -> Message: ...
    def close(self) -> None:
        """Ends the walk now."""

class Writer:
    """Many appends under one hold of the base lock, stored by commit()."""

    def append(
        self,
        *,
        sender: _Text = ...,
        to: _Text = ...,
        subject: _Text = ...,
        orig: str | None = ...,
        dest: str | None = ...,
        written: datetime.datetime | None = ...,
        attributes: Collection[str] = ...,
        control_lines: Iterable[_Text] = ...,
        text: _Text = ...,
        charset: str | None = ...,
        trailer: Iterable[_Text] = ...,
        reply_to: int = ...,
        next_reply: int = ...,
    ) -> None:
        """Takes a message to store; nothing is written yet."""
    def commit(self) -> list[int]:
        """Stores every message taken and releases the lock; their keys."""
    def discard(self) -> None:
        """Releases the lock; nothing taken is stored."""
    @property
    def keys(self) -> list[int]:
        """The keys commit() stored."""
    def __enter__(self) -> Writer: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> bool: ...

class Finding:
    """One finding of Area.check()."""

    @property
    def kind(self) -> Literal["problem", "warning"]:
        """Damage, or a warning."""
    @property
    def message(self) -> int | None:
        """The key concerned, or None."""
    @property
    def file(self) -> str:
        """The file or directory it is in."""
    @property
    def text(self) -> str:
        """What is wrong, for people."""

class CheckReport:
    """What Area.check() found."""

    @property
    def problems(self) -> list[Finding]:
        """The damage found."""
    @property
    def warnings(self) -> list[Finding]:
        """The warnings."""
    @property
    def ok(self) -> bool:
        """True without problems."""
    def __bool__(self) -> bool: ...

class Area:
    """One open message area; a context manager that closes it."""

    @property
    def id(self) -> str:
        """The area identifier it was opened with."""
    @property
    def format(self) -> str:
        """"JAM", "Squish", "Hudson", "Ezycom" or "*.MSG directory"."""
    @property
    def mode(self) -> Literal["r", "w"]:
        """"r" (read only) or "w" (read and write)."""
    @property
    def closed(self) -> bool:
        """True once closed."""
    @property
    def tag(self) -> str | None:
        """The tag it was opened by (config=), else None."""
    @property
    def mail_type(self) -> _MailType:
        """The kind of area for the messages append() stores."""
    @mail_type.setter
    def mail_type(self, value: _MailType) -> None: ...
    def close(self) -> None:
        """Closes the base, ending its walks and writers."""
    def __enter__(self) -> Area: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> bool: ...
    def walk(self, start: int | None = ..., newest_first: bool = ...) -> Walk:
        """A walk over the live messages, from the first at or after start."""
    def __iter__(self) -> Walk: ...
    def __len__(self) -> int: ...
    def highest(self) -> int:
        """The highest key of a live message; 0 when empty."""
    def __getitem__(self, key: int) -> Message: ...
    @overload
    def get(self, key: int) -> Message | None: ...
    @overload
    def get(self, key: int, default: _T) -> Message | _T: ...
    def __contains__(self, key: int) -> bool: ...
    def find_msgid(self, msgid: _Text) -> Message | None:
        """The first live message with this MSGID, or None."""
    def append(
        self,
        *,
        sender: _Text = ...,
        to: _Text = ...,
        subject: _Text = ...,
        orig: str | None = ...,
        dest: str | None = ...,
        written: datetime.datetime | None = ...,
        attributes: Collection[str] = ...,
        control_lines: Iterable[_Text] = ...,
        text: _Text = ...,
        charset: str | None = ...,
        trailer: Iterable[_Text] = ...,
        reply_to: int = ...,
        next_reply: int = ...,
    ) -> int:
        """Stores a new message; its key."""
    def update(
        self,
        key: int,
        *,
        set: Collection[str] | None = ...,
        clear: Collection[str] | None = ...,
        subject: _Text | None = ...,
        to: _Text | None = ...,
        text: _Text | None = ...,
        control_lines: Iterable[_Text] | None = ...,
    ) -> None:
        """Changes the message of this key; what cannot change in place is refused."""
    def remove(self, key: int) -> None:
        """Deletes the message of this key."""
    def check(self) -> CheckReport:
        """An integrity check of the base's files."""
    def last_read(self, user: int = ...) -> int:
        """The key of the user's last-read pointer; 0 when none."""
    def set_last_read(self, user: int, key: int) -> None:
        """Sets the user's last-read pointer."""
    def writer(self) -> Writer:
        """A Writer holding the base lock for many appends."""

class AreaInfo:
    """One area a tosser's configuration declares."""

    @property
    def tag(self) -> str:
        """The tag."""
    @property
    def kind(self) -> Literal["echo", "net", "local", "bad", "dupe"]:
        """What the tosser uses it for."""
    @property
    def format(self) -> str:
        """The base's format, "passthrough", or one this library does not read."""
    @property
    def area_id(self) -> str | None:
        """The area identifier of its base; None when it has none here."""
    @property
    def base_path(self) -> str | None:
        """Where the configuration puts the base."""
    @property
    def description(self) -> str:
        """Its description."""
    @property
    def passthrough(self) -> bool:
        """True for an area without a base."""
    @property
    def no_base_reason(self) -> str | None:
        """Why it has no area_id; None when it has one."""
    @property
    def defined_at(self) -> str:
        """"file:line" of its declaration."""

class Catalogue:
    """The areas a tosser's own configuration declares, by tag."""

    def __init__(
        self,
        config: _Path | None = ...,
        kind: _ConfigKind = ...,
        *,
        path_map: Mapping[_Path, _Path] | None = ...,
        hudson_directory: _Path | None = ...,
    ) -> None: ...
    @property
    def path(self) -> str:
        """The configuration file read first."""
    @property
    def kind(self) -> _ConfigKind:
        """Its kind, after detection."""
    @property
    def warnings(self) -> list[str]:
        """"file:line: message" of what is worth knowing."""
    @property
    def areas(self) -> list[AreaInfo]:
        """Every area, in configuration order."""
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[AreaInfo]: ...
    def find(self, tag: str) -> AreaInfo | None:
        """The area of this tag, or None."""
    def __getitem__(self, tag: str) -> AreaInfo: ...
    def __contains__(self, tag: str) -> bool: ...
    def match(self, mask: str) -> list[AreaInfo]:
        """The areas whose tags match the mask ("RU.*")."""
    def open(self, tag: str, mode: Literal["r", "w"] = ...) -> Area:
        """Opens the base of the area of this tag."""

def open(
    area: _Path,
    mode: Literal["r", "w"] = ...,
    *,
    config: _Path | None = ...,
    kind: _ConfigKind = ...,
) -> Area:
    """Opens an existing message area (an area identifier, or a tag with config=)."""

def create(area: _Path, *, config: _Path | None = ..., kind: _ConfigKind = ...) -> Area:
    """Creates a new, empty base and opens it for reading and writing."""
