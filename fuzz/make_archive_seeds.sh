#!/usr/bin/env bash
# Makes the small archive seeds of the unpacking targets (fuzz/corpus/unpack_*, update_archive):
# ordinary add-ons in the methods real ones use, and hostile entries (climbing names, absolute
# names, links). Run by hand when the seeds need to change; the results are kept in the repository.
set -euo pipefail
cd "$(dirname "$0")"
out=$PWD/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/Pkg/sub
printf '{"title":"Pkg"}' > tree/Pkg/manifest.json
printf '{"content":[{"path":"a.txt","size":5}]}' > tree/Pkg/layout.json
printf 'hello' > tree/Pkg/sub/a.txt
mkdir -p "$out/unpack_zip" "$out/unpack_7z" "$out/unpack_rar" "$out/update_archive"

(cd tree && zip -q -X -r "$out/unpack_zip/deflate.zip" Pkg && zip -q -X -0 -r "$out/unpack_zip/stored.zip" Pkg)
(cd tree && ln -s /etc link && zip -q -X -y "$out/unpack_zip/symlink.zip" link Pkg/manifest.json && rm link)
python3 - "$out/unpack_zip" <<'PY'
import sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + "/climbing.zip", "w") as z:
    z.writestr("Pkg/../../outside.txt", "x")
    z.writestr("/abs.txt", "x")
with zipfile.ZipFile(d + "/dot-dot-inside.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Pkg/x/../manifest.json", "{}")
    z.writestr("Pkg/C:stream", "x")
with zipfile.ZipFile(d + "/empty.zip", "w") as z:
    pass
with zipfile.ZipFile(d + "/comment.zip", "w") as z:
    z.writestr("Pkg/manifest.json", "{}")
    z.comment = b"PK\x05\x06 a comment that looks like an end record"
PY

(cd tree && 7z a -bd -bso0 -mx=1 -md=64k "$out/unpack_7z/lzma2.7z" Pkg >/dev/null && 7z a -bd -bso0 -mx=0 "$out/unpack_7z/copy.7z" Pkg >/dev/null)
(cd tree && 7z a -bd -bso0 -mx=0 -mhc=off "$out/unpack_7z/plain-headers.7z" Pkg >/dev/null)
# One LZMA2 block in three pieces (its encoder cuts 1 MiB pieces at -mx=1), decoded on several threads.
(mkdir -p pieces/Pkg && cp tree/Pkg/manifest.json pieces/Pkg/ && python3 -c 'import sys; sys.stdout.write("abcdefgh" * 393216)' > pieces/Pkg/big.txt \
  && cd pieces && 7z a -bd -bso0 -mx=1 -mhc=off "$out/unpack_7z/lzma2-pieces.7z" Pkg >/dev/null)
(cd tree && ln -s /etc link && 7z a -bd -bso0 -snl "$out/unpack_7z/symlink.7z" link >/dev/null && rm link)
(cd tree && 7z a -bd -bso0 -spf2 "$out/unpack_7z/climbing.7z" ../tree/Pkg/manifest.json >/dev/null 2>&1 || true)

(cd tree && rar a -idq -m1 "$out/unpack_rar/rar5.rar" Pkg && rar a -idq -m0 "$out/unpack_rar/stored.rar" Pkg)
(cd tree && rar a -idq -qo+ "$out/unpack_rar/quick-open.rar" Pkg)
(cd tree && ln -s /etc link && rar a -idq -ol "$out/unpack_rar/symlink.rar" link && rm link)
(cd tree && ln Pkg/sub/a.txt Pkg/b.txt && rar a -idq -oh "$out/unpack_rar/hardlink.rar" Pkg && rm Pkg/b.txt)

(cd tree && tar -czf "$out/update_archive/program.tar.gz" Pkg)
python3 - "$out/update_archive" <<'PY'
import io, sys, tarfile
d = sys.argv[1]
with tarfile.open(d + "/through-link.tar.gz", "w:gz") as t:
    link = tarfile.TarInfo("link"); link.type = tarfile.SYMTYPE; link.linkname = ".."
    t.addfile(link)
    data = b"x"
    f = tarfile.TarInfo("link/outside.txt"); f.size = len(data)
    t.addfile(f, io.BytesIO(data))
    hard = tarfile.TarInfo("hard"); hard.type = tarfile.LNKTYPE; hard.linkname = "../update.download"
    t.addfile(hard)
PY
cp "$out/unpack_zip/deflate.zip" "$out/update_archive/program.zip"
cp "$out/unpack_zip/climbing.zip" "$out/update_archive/climbing.zip"
