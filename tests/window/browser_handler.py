#!/usr/bin/env python3
"""The browser of the window tests: the default handler of https addresses in the harness's
private XDG folders (see harness.py), started by the desktop (GIO) when the program opens an
address. It does what a person's browser does for the sign-in: it loads the address from the
site (the stand-in, whatever host the address names: the stand-in answers for the site), and
when the site sends it on to a skyloft-manager:// link it starts the program with that link,
which hands it to the running window. Each visit is appended to the log as one JSON line.

Environment: SKYLOFT_HARNESS_SITE (the stand-in's origin), SKYLOFT_CA_FILE (its CA),
SKYLOFT_HARNESS_PROGRAM (the program), SKYLOFT_HARNESS_BROWSER_LOG (the log)."""

import http.client
import json
import os
import ssl
import subprocess
import sys
import urllib.parse


def fetch(address):
    """Loads the address from the stand-in without following redirects: (status, Location)."""
    site = urllib.parse.urlsplit(os.environ["SKYLOFT_HARNESS_SITE"])
    wanted = urllib.parse.urlsplit(address)
    target = wanted.path or "/"
    if wanted.query:
        target += "?" + wanted.query
    context = ssl.create_default_context(cafile=os.environ["SKYLOFT_CA_FILE"])
    connection = http.client.HTTPSConnection(site.hostname, site.port, context=context, timeout=60)
    try:
        connection.request("GET", target, headers={"User-Agent": "HarnessBrowser/1"})
        response = connection.getresponse()
        response.read()
        return response.status, response.getheader("Location")
    finally:
        connection.close()


def main():
    visit = {"url": sys.argv[1] if len(sys.argv) > 1 else None, "status": None, "location": None, "exit": None}
    try:
        visit["status"], visit["location"] = fetch(visit["url"])
        if visit["location"] and visit["location"].startswith("skyloft-manager:"):
            # A second start of the program with the link, as the desktop starts the scheme's handler.
            visit["exit"] = subprocess.run([os.environ["SKYLOFT_HARNESS_PROGRAM"], visit["location"]],
                                           timeout=120).returncode
    except Exception as error:
        visit["error"] = repr(error)
    with open(os.environ["SKYLOFT_HARNESS_BROWSER_LOG"], "a") as log:
        log.write(json.dumps(visit) + "\n")
    return 0 if "error" not in visit else 1


if __name__ == "__main__":
    sys.exit(main())
