"""Writes a gzip tar archive with exactly the entries given, including ones tar would not make.

usage: make_tar.py OUT ENTRIES_JSON

ENTRIES_JSON is a list of [type, name] or [type, name, extra]: "file" (extra: content), "dir",
"symlink" and "hardlink" (extra: link target), "fifo", "chardev".
"""
import io
import json
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE}

out, entries = sys.argv[1], json.loads(sys.argv[2])
with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
    for kind, name, *extra in entries:
        info = tarfile.TarInfo(name)
        info.type = TYPES[kind]
        info.mode = 0o755 if kind in ("dir", "file") else 0o644
        data = None
        if kind == "file":
            data = extra[0].encode() if extra else b""
            info.size = len(data)
        elif kind in ("symlink", "hardlink"):
            info.linkname = extra[0]
        elif kind == "chardev":
            info.devmajor, info.devminor = 1, 3
        tar.addfile(info, io.BytesIO(data) if data is not None else None)
