; echoforg.ctl - the control file of Echoforge, read from the directory the
; program runs in. This copy drives the sample BBS that make_sample.py writes
; (examples/run-sample.sh runs it in a scratch copy). Copy it to
; echoforg.ctl in the BBS's directory and edit it there. (The Windows ZIP
; has a sample of its own, written for Windows, as echoforg.sam.)
;
; A line that starts with ";" or a blank, and an empty line, is a comment.
; A key counts only at the very start of a line, spelt exactly as here; the
; console names, with its number, a line that looks like a key and is none.
; Text keys: the one character right behind the colon is a separator (a
; blank here); everything after it, trailing blanks included, is the value.
; Number keys: decimal or $hex, blanks and tabs behind it allowed; anything
; else makes the value 0, and the console says so. Lines may end in CR LF,
; CR or LF. File names are at most 64 characters.
; Directory values are joined straight to a file name: end them with "/".
;
; --- Where the tags come from: exactly one source, the first one wins ---
; Mail: the directory of stored *.msg messages whose first line is AREA:tag.
Mail: mail/
; Dbridge: the directory of D'Bridge's dbridge.aa1 (ignored here: Mail: came first).
Dbridge: dbridge/
;
; --- The BBS area table: exactly one, the first one wins ---
; Qbbs: the QuickBBS 2.6x configuration file (exactly 9711 bytes).
Qbbs: config.bbs
; RA: the RemoteAccess 1.x message-area file (ignored here: Qbbs: came first).
RA: messages.ra
; RA-Version: 2 for RemoteAccess 2.0x, 2.5 for 2.5x (which keeps MESSAGES.RDX
; beside MESSAGES.RA); without it, RA: names a 1.x file. Any line order.
; RA-Version: 2.5
;
; --- Outputs: each optional; the files must exist, nothing is created ---
; Areas: a text list that gets "number  tag  net/node" per new area.
Areas: areas.lst
; Fd-Version: the FrontDoor version; must stand before FroDo:. 1.99 gives
; 135-byte folder records, 1.99b and 1.99c give 122-byte records.
Fd-Version: 1.99c
; FroDo: the FrontDoor folder file that gets one record per new area.
FroDo: folder.fd
; Tosscan: the directory of Tosscan's areafile.fd and areafile.fdx.
Tosscan: tosscan/
; Dutchie: Dutchie's area list; each new area also gets a directory.
Dutchie: dutchie.lst
; Dutpath: where Dutchie's area directories are made (at most 54 characters).
Dutpath: dut/
; Dutcommand: the flags field of each Dutchie line; leave it not empty.
Dutcommand: -p
;
; --- What every new area receives ---
; Type: 0 local, 1 netmail, 3 echomail (RemoteAccess stores 3 and up as 2).
Type: 3
; Kinds: 0 private and public, 1 private only, 2 public only, 3 read-only.
Kinds: 0
; Combined: 0 leaves the area out of combined reading (QuickBBS); once 0, stays 0.
Combined: 1
; Aliases: 1 sets the byte (RemoteAccess: adds origin lines); once 1, stays 1.
Aliases: 0
; Readlevel:, Writelevel:, Sysoplevel: the security levels (0 to 65535).
Readlevel: 5
Writelevel: 20
Sysoplevel: 10000
; Read A: to Sysop D: the flag sets needed to read, write and manage (0 to 255).
Read A: 0
Read B: 0
Read C: 0
Read D: 0
Write A: 0
Write B: 0
Write C: 0
Write D: 0
Sysop A: 0
Sysop B: 0
Sysop C: 0
Sysop D: 0
; Days: days to keep messages (RemoteAccess, Tosscan); above 255 becomes 14.
Days: 14
; Recv: days to keep received messages (RemoteAccess); above 255 becomes 14.
Recv: 14
; Maxi: the most messages to keep (RemoteAccess, Tosscan).
Maxi: 2000
; Origin: the origin line to use, 0 to 9 (FrontDoor, Tosscan); above 9 becomes 0.
Origin: 1
; RemoteAccess 2.x keeps more of an area (0 unless set; the other tables keep
; none of it): Readnot A: to Sysopnot D: the flags a user must not have to
; read, write and manage (0 to 255); Group: its message group, Altgroup 1: to
; Altgroup 3: three more (0 to 65535, 0: none); Allgroups: 1 puts it in every
; group; Age: the youngest age that may enter (0 to 255).
; Readnot A: 0
; Readnot B: 0
; Readnot C: 0
; Readnot D: 0
; Writenot A: 0
; Writenot B: 0
; Writenot C: 0
; Writenot D: 0
; Sysopnot A: 0
; Sysopnot B: 0
; Sysopnot C: 0
; Sysopnot D: 0
; Group: 0
; Altgroup 1: 0
; Altgroup 2: 0
; Altgroup 3: 0
; Allgroups: 0
; Age: 0
;
; --- What sysops ask for beyond the original ---
; Echolist: an echo list as the backbones publish it (.na files); only the tags
; it lists create areas, in any letter case. Lines starting with ";", "#" or
; "%", headings in [brackets] and lines of dashes are no tags.
; Echolist: backbone.na
; Maxnew: at most that many new areas in one run (1 to 200); the others wait
; for the next run. 0 or none: no limit.
; Maxnew: 20
; Log: the log each run appends to (made when missing), in the format FidoNet
; mailers share: "+ 23 Dec 18:35:19 EFRG New area: NEWECHO, used as Area 5".
; Log: echoforg.log
;
; --- A control file from the DOS machine ---
; Drive: says which host directory a DOS drive is, so that the DOS paths of a
; control file copied from the DOS machine (Qbbs: C:\QBBS\CONFIG.BBS) are
; found there, in any letter case. What DOS programs read keeps the DOS path.
; Drive: C: /srv/dosemu/c
