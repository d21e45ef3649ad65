#!/usr/bin/env python3
"""The file manager of the window tests: the default handler of folders (inode/directory) in the
harness's private XDG folders (see harness.py), started by the desktop (GIO) when the program
opens a folder. It records what it was given, as a file manager would show it: one JSON line
{uri, path, exists} in the log named by SKYLOFT_HARNESS_FOLDER_LOG."""

import json
import os
import sys
import urllib.parse


def main():
    uri = sys.argv[1] if len(sys.argv) > 1 else None
    path = urllib.parse.unquote(urllib.parse.urlsplit(uri).path) if uri and uri.startswith("file:") else uri
    opened = {"uri": uri, "path": path, "exists": bool(path) and os.path.isdir(path)}
    with open(os.environ["SKYLOFT_HARNESS_FOLDER_LOG"], "a") as log:
        log.write(json.dumps(opened) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
