// SPDX-License-Identifier: MIT
// The command table: names, synopses and the help text of each command.
#include "tools/mbtool/commands.h"

namespace morvalen::mbtool {

// Holds one constant table that ties each command word to the function that runs it and to the
// usage text people read. The table is built on the first call, and every later call returns the
// same object, so callers share it and cannot change it. Each row fills a Command in field order:
// name, function, synopsis, help. The functions are only pointed to here and parse their own
// words, so nothing links an option described in a row to the option set its function accepts; a
// change to one has to be made in the other by hand.
const std::vector<Command>& commands() {
  // Neighbouring string literals join into one, so a comma marks the end of a field, and a stray
  // one inside a help text would split it into too many initialisers. Each synopsis repeats the
  // command name and has no final line end, while each help text ends with one and closes with an
  // example after an empty line. A backslash meant for the reader is doubled: "\\xHH" prints as
  // \xHH, where a single one would start an escape. A new row also needs its run function declared
  // in commands.h, and rows keep the order written here for whoever walks the table.
  static const std::vector<Command> table = {
      {"list", run_list, "list AREA [--from N] [--json] [--raw | --utf8 [--charset NAME]]",
       "One line per message from number N on: number as shown to people, flags\n"
       "(R received, D deleted, P private, L local, S sent, C crash, K kill-sent,\n"
       "A file-attach, F file-request, Q receipt-request, U audit-request,\n"
       "T is-receipt), date, time, from, to, subject (control bytes shown as\n"
       "\\xHH, as read shows them). With --json one JSON object per line with\n"
       "every header field, the attributes by name, the stored number and the\n"
       "control lines (text bytes 0x80-0xFF appear as \\u0080-\\u00ff), and the\n"
       "date and time also as \"written\" in ISO 8601 (1996-03-14T09:26:00).\n"
       "Deleted messages a format still stores are not listed. On a terminal\n"
       "whose locale is UTF-8 the names and subjects are decoded as read decodes\n"
       "them; --raw keeps the bytes there, --utf8 decodes anywhere (JSON lines\n"
       "then hold real UTF-8 strings and a \"charset\" member).\n\n"
       "example: mbtool list J/var/fido/netmail --from 10\n"},
      {"read", run_read, "read AREA N [--raw | --utf8 [--charset NAME]]",
       "The header of message N (as numbered by list), an empty line, then the\n"
       "message as lines, the same in every format: its control lines first,\n"
       "shown with \"@\" for their 0x01 byte, then the body, then the SEEN-BY,\n"
       "PATH and Via lines that end FidoNet mail.\n"
       "Control bytes (ESC, the other C0 bytes but TAB, DEL, and the C1 bytes\n"
       "0x80-0x9F) are shown as \\xHH, so that no message can drive the terminal.\n"
       "When standard output is a terminal and the locale's character set is UTF-8,\n"
       "the message is decoded to UTF-8 from the character set its CHRS (or\n"
       "CHARSET, CODEPAGE) line names, else from --charset NAME (default CP437);\n"
       "bytes without a character show as U+FFFD and are counted on standard\n"
       "error. Elsewhere (a pipe, a file, another locale) the bytes are shown as\n"
       "stored; --utf8 decodes there too. --raw writes the text bytes unchanged\n"
       "instead, wherever the output goes.\n\n"
       "example: mbtool read S/var/fido/echo 3\n"},
      {"post", run_post,
       "post AREA --from NAME --to NAME --subject TEXT [--orig ADDR] [--dest ADDR]\n"
       "       [--date MM-DD-YY --time HH:MM] [--attr LIST] [--type local|echo|net]\n"
       "       [--kludge LINE]... [--reply-to N] [--next-reply N] [--charset NAME]",
       "Stores a new message whose text is read from standard input (LF or CR LF\n"
       "line ends become CR) and prints its number. Date and time default to now;\n"
       "--attr is a comma-separated list of attribute names (received, private,\n"
       "local, sent, crash, kill-sent, file-attach, file-request, receipt-request,\n"
       "audit-request, is-receipt, echoed; default local, \"none\" for none);\n"
       "--kludge adds a control line (the 0x01 is added when missing); --reply-to\n"
       "and --next-reply set the reply links (stored numbers). With --charset NAME\n"
       "(CP437, CP866, CP850, KOI8-R, LATIN-1, UTF-8, ...) the text, names, subject\n"
       "and kludges are read as UTF-8, stored in NAME, and a CHRS line with its\n"
       "level is added; a character NAME cannot hold stores nothing (exit 1).\n\n"
       "example: echo Hello | mbtool post F/var/fido/msgs --from 'Sysop' --to 'All' \\\n"
       "           --subject Test --orig 2:250/1 --dest 2:250/2 --kludge 'MSGID: 2:250/1 1'\n"},
      {"set", run_set, "set AREA N ATTR=on|off ...",
       "Changes attributes of message N and rewrites its header; fails when the\n"
       "format does not keep one of them.\n\n"
       "example: mbtool set H001/var/fido/hudson 12 received=on private=off\n"},
      {"delete", run_delete, "delete AREA N|A-B ...",
       "Deletes the messages of the numbers and ranges given, as list numbers them\n"
       "(or marks them deleted, as the format does). All of them are taken to the\n"
       "messages they name under one hold of the base lock before the first is\n"
       "deleted, so numbers that move after a delete (Squish positions) still name\n"
       "what list showed; a number or range that names no message deletes nothing.\n\n"
       "example: mbtool delete E0007/var/fido/ezy 3 5 10-20\n"},
      {"search", run_search, "search AREA NAME [HANDLE] [--json]",
       "The messages addressed to NAME or HANDLE (letter case ignored) that are\n"
       "not received, in list form.\n\n"
       "example: mbtool search J/var/fido/netmail 'John Doe' jd\n"},
      {"lastread", run_lastread, "lastread AREA USER [VALUE]",
       "Prints the last-read message number of user number USER, or stores VALUE\n"
       "first and prints it.\n\n"
       "example: mbtool lastread S/var/fido/echo 0 42\n"},
      {"create", run_create, "create AREA [--max-messages N] [--keep-days D]",
       "Creates a new empty base (only Squish keeps the two values). Refuses a\n"
       "base that already holds messages.\n\n"
       "example: mbtool create S/var/fido/echo --max-messages 500 --keep-days 30\n"},
      {"info", run_info, "info AREA",
       "The format, the message count, the highest number, and what the format\n"
       "keeps in its base header.\n\n"
       "example: mbtool info J/var/fido/netmail\n"},
      {"copy", run_copy, "copy SOURCE DEST [--append|--resume] [--type local|echo|net] [--quiet]",
       "Converts a base to another format (or copies it): every message that is\n"
       "not deleted, whole: names, subject, date and time (with seconds), addresses,\n"
       "cost, attributes, reply links (renumbered), its control lines, body and\n"
       "SEEN-BY/PATH trailer, each where the destination keeps them. Each copy is\n"
       "read back and compared; what the destination could not keep (seconds\n"
       "where it has none, a subject cut short, ...) is listed. DEST is\n"
       "created when missing and must hold no messages unless --append is given;\n"
       "only the messages the source holds when copy starts are copied. A DEST\n"
       "in the same files as SOURCE (however spelled: letter case, \"..\", links)\n"
       "is refused; another board of the same Hudson base is another area.\n"
       "--resume continues a copy that was stopped: the source's first messages\n"
       "that match the destination's last ones (names, subject, date, time) are\n"
       "taken as copied and not stored again.\n"
       "--type is the kind of area written (default local). On a terminal a line\n"
       "on standard error shows the progress (phase, count, total, rate; at most\n"
       "ten redraws a second); --quiet leaves it out, as does a pipe or file.\n\n"
       "example: mbtool copy J/var/fido/netmail H001/var/fido/hudson\n"},
      {"export", run_export, "export AREA --format mbox|json [--utf8] [--charset NAME] [--quiet]",
       "Writes every message that is not deleted to standard output as an mbox\n"
       "file (RFC 4155 From lines, RFC 5322 headers with FidoNet addresses as\n"
       "First_Last@pPOINT.fNODE.nNET.zZONE.fidonet.org, Message-ID from MSGID,\n"
       "other control lines as X-FTN- headers, body lines beginning with \"From \"\n"
       "quoted with \">\" after CR, LF or CR LF alike), or as JSON lines with the\n"
       "control lines and text. Each message's character set is the one its CHRS\n"
       "(or CHARSET, CODEPAGE) line names, else --charset NAME (default CP437). The\n"
       "mbox keeps the bytes and names that charset in Content-Type; JSON strings\n"
       "carry each byte as one character (\\u0080-\\u00ff). With --utf8 the texts\n"
       "are decoded to UTF-8 (mbox charset=UTF-8; JSON with real UTF-8 strings and\n"
       "a \"charset\" member); bytes without a character show as U+FFFD and are\n"
       "counted on standard error. Progress as for copy (--quiet: none).\n\n"
       "example: mbtool export J/var/fido/netmail --format mbox > netmail.mbox\n"},
      {"check", run_check, "check AREA [--quiet]",
       "A read-only integrity check of the base's files: index records pointing\n"
       "outside their files, texts outside the text file, broken frame chains,\n"
       "parallel files of different lengths, headers that cannot be parsed.\n"
       "Prints each problem, naming files as the system names them; exit code 1\n"
       "when there is any. On a terminal the\n"
       "progress (KiB of the base's files read) is shown as for copy; --quiet\n"
       "leaves it out.\n\n"
       "With a mask every area it matches is checked; each gets its summary line,\n"
       "\"TAG: no problems found\", and the exit code is 1 when any has a problem.\n\n"
       "example: mbtool check S/var/fido/echo\n"},
      {"pack", run_pack, "pack AREA [--dry-run] [--renumber]",
       "Rewrites the base without its deleted messages and the space nobody\n"
       "refers to, keeping every other message byte for byte (header, control\n"
       "lines, text), its reply links and the last-read records. The base is\n"
       "changed under its writer lock in steps that each leave it whole, so a\n"
       "pack that is killed leaves a base that check passes, with every message\n"
       "in it once; run pack again to finish. A damaged base (one check finds\n"
       "problems in) is not touched. Writers wait for the lock; readers take\n"
       "none, so run it while no reader is in the middle of a message.\n"
       "--dry-run only prints what would change. Formats: JAM\n"
       "(numbers kept: the index records of dropped messages stay, emptied);\n"
       "Ezycom (numbers closed up, always: a number is the header record;\n"
       "reply links, last-read words, quick-find records and the count move);\n"
       "Hudson (numbers kept unless --renumber; the export lists follow the\n"
       "records);\n"
       "Squish (unique numbers kept; the message numbers are positions and\n"
       "close up by themselves);\n"
       "*.MSG (a deleted message's file is erased at once, so there is nothing\n"
       "to drop; numbers unchanged unless --renumber).\n"
       "--renumber closes the numbers up where that is the format's convention:\n"
       "*.MSG (as renumber does) and Hudson (from 1 over all boards; reply links\n"
       "and LASTREAD.BBS follow); it is refused for JAM and Squish, whose\n"
       "readers keep their numbers in last-read records and reply links.\n\n"
       "example: mbtool pack J/var/fido/netmail --dry-run\n"},
      {"purge", run_purge,
       "purge AREA [--max-messages N] [--keep-days D] [--no-pack] [--dry-run]",
       "Deletes the oldest messages beyond the newest N, and those written more\n"
       "than D days ago (by their date written: not every format keeps an\n"
       "arrival date), oldest by message number; then packs the base as pack\n"
       "does (--no-pack: only delete; a format without a packer is left\n"
       "unpacked and says so). A Squish base gives the defaults from its base\n"
       "header (max messages, keep days, and the skip count of oldest messages\n"
       "never purged), as Squish tools do; the options override them. 0 means\n"
       "no limit. An area named by its tag takes the limits the configuration\n"
       "gives it (-p DAYS, -$m COUNT, KEEPDAYS, KEEPNUM, ...) over the base's;\n"
       "with a mask (purge '*') each area is purged by its own limits, and an\n"
       "area without any is left alone. --dry-run prints how many would go and\n"
       "changes nothing.\n\n"
       "example: mbtool purge J/var/fido/echo --max-messages 500 --keep-days 60\n"},
      {"link", run_link, "link AREA [--by-subject]",
       "Rebuilds reply chains: a message whose REPLY control line names another\n"
       "message's MSGID gets that message as its reply-to, and each message gets\n"
       "its first reply as its next-reply (the fields as each format keeps\n"
       "them: JAM reply_to and reply_first, Squish reply_to and the first of its\n"
       "replies, the reply fields of Hudson, Ezycom and *.MSG headers). With\n"
       "--by-subject a message with a \"Re:\" subject and no such REPLY is linked\n"
       "to the first earlier message of the same subject. Links of messages\n"
       "the control lines say nothing about are left as they are; a second run\n"
       "changes nothing. Prints the replies and chains found and the headers\n"
       "rewritten.\n\n"
       "example: mbtool link J/var/fido/echo --by-subject\n"},
      {"renumber", run_renumber, "renumber AREA... [--dry-run]",
       "Closes up the message numbers of *.MSG directories: the files are\n"
       "renamed to 1.msg, 2.msg, ... in the order of their numbers (from 2.msg\n"
       "when 1.msg is a high-water mark, a message without text, which stays),\n"
       "the reply fields of every header follow (a link to a message that is\n"
       "not there becomes 0) and each LastRead entry becomes the new number of\n"
       "the highest message at or below it. Each file is moved in one step, the\n"
       "lowest first, so a renumber that is stopped leaves every message once;\n"
       "run it again to finish. Run it while no tosser or reader works in the\n"
       "directory (*.MSG has no lock). Other formats refuse.\n\n"
       "example: mbtool renumber F/var/fido/netmail F/var/fido/bad\n"},
      {"areas", run_areas, "areas [MASK] [--json]",
       "The areas of the tosser's configuration (all, or those whose tags match\n"
       "MASK): tag, format, area identifier and the number of messages its base\n"
       "holds (\"-\" for an area without a base here, such as a passthrough area;\n"
       "\"?\" for a base that cannot be opened, with the reason on standard\n"
       "error). With --json one JSON object per area: tag, kind (echo, net,\n"
       "local, bad, dupe), format, area_id and messages (null where there are\n"
       "none), description, no_base (why, where there is no base) and\n"
       "defined_at (file:line).\n\n"
       "example: mbtool areas 'RU.*' --config /etc/fido/config\n"},
      {"import", run_import,
       "import AREA --format mbox FILE [--charset NAME] [--type local|echo|net]",
       "Stores the messages of an mbox file (the reverse of export --format\n"
       "mbox): From, To, Subject and Date become the header (FidoNet addresses\n"
       "from gateway-form domains such as p4.f3.n2.z1.fidonet.org, else\n"
       "0:0/0), Message-ID becomes MSGID and In-Reply-To REPLY (X-FTN- headers\n"
       "become the control lines they name), and the text, undone from\n"
       "quoted-printable or base64 (the first text/plain part of a multipart\n"
       "message), is recoded from its MIME charset to --charset (default CP437)\n"
       "with a CHRS line; a text without a charset is stored as it is. Prints\n"
       "how many were stored and how many characters had no counterpart.\n\n"
       "example: mbtool import J/var/fido/inbox --format mbox mail.mbox\n"},
  };
  // The reference stays good until static objects are destroyed at exit, so callers may keep it,
  // or a pointer to a row, without copying; the vector never grows after it is built, so rows do
  // not move. The strings are literals and outlive even the table. Being local to the function,
  // the table is ready whenever it is first asked for, even from another file's static
  // initialiser, and the language makes threads that arrive during the first call wait until it is
  // complete. Code that runs in static destructors should not count on it.
  return table;
}

}  // namespace morvalen::mbtool
