"""The real-window harness: the real program, built with automation, driven through WebKitWebDriver
(plain W3C WebDriver over HTTP) on a virtual display, against the stand-in site serving a small
catalogue over HTTPS, in a private home whose XDG folders hold a fake simulator install.

Pieces, each usable on its own:
- Catalogue: the data file tests/fixtures/window-catalogue/catalogue.json, the site routes it
  makes and the add-on folders, install records and ZIP archives it puts on disk.
- StandIn: the stand-in site program (standin-site), its routes changed while it runs.
- PrivateHome: HOME, the XDG folders, the runtime folder of the single-instance socket, the fake
  simulator (a Proton prefix of the Steam edition whose UserCfg.opt names the Community folder)
  and the fake browser: the default handler of https addresses is browser_handler.py, which asks
  the stand-in for the address and starts the program again with the link it is sent back to.
- Window: one start of the program through WebKitWebDriver, with helpers to find elements by
  their text, click them, wait for a condition, take screenshots and start the program again.

Waits poll the page or the disk until a generous deadline: a loaded CI machine is slow, and no
test result may depend on how long something took."""

import ctypes
import json
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
CATALOGUE_FILE = os.path.join(SOURCE, "tests", "fixtures", "window-catalogue", "catalogue.json")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# Deadlines, in seconds. Generous on purpose: they only bound a wait for something that happens.
DEADLINE = 60
POLL_DEADLINE = 120  # the folder-change poll acts after two equal readings 10 s apart
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"


class WaitTimedOut(AssertionError):
    pass


def wait_until(check, what, deadline=DEADLINE, interval=0.2, describe=None):
    """Polls check() until it returns a true value, which is returned; fails after the deadline
    with `what` and, when given, describe()'s account of the state at that moment."""
    end = time.monotonic() + deadline
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            detail = ""
            if describe is not None:
                try:
                    detail = "\n" + describe()
                except Exception as error:  # the description is a courtesy; keep the real failure
                    detail = f"\n(no description: {error})"
            raise WaitTimedOut(f"gave up after {deadline} s waiting for {what}{detail}")
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------------------------------------
# The catalogue


ARCHIVE_TYPES = {"zip": "application/zip", "7z": "application/x-7z-compressed", "rar": "application/vnd.rar"}
# The size of a package's files in the tests: every archive small, so a test starts quickly.
TEST_PACKAGE_SIZE = 16 * 1024


def size_text(size):
    """The size as the site writes it for people ("3.0 MB")."""
    for unit, factor in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if size >= factor:
            return f"{size / factor:.1f} {unit}"
    return f"{size} B"


class Catalogue:
    def __init__(self, path=CATALOGUE_FILE):
        with open(path) as f:
            self.data = json.load(f)
        self.token = self.data["token"]
        self.user = self.data["user"]
        self.addons = self.data["addons"]
        self.folders = self.data["folders"]
        self.creators = {c["id"]: c for c in self.data.get("creators", [])}
        self.archive_sizes = {}  # file id -> size of the archive the site serves

    def addon(self, title):
        return next(a for a in self.addons if a["title"] == title)

    def installed(self):
        return [a for a in self.addons if a["installed"] is not None]

    def outdated(self):
        return [a for a in self.installed() if a["installed"] != a["latest_version"]]

    def current(self):
        return [a for a in self.installed() if a["installed"] == a["latest_version"]]

    def not_installed(self):
        return [a for a in self.addons if a["installed"] is None]

    @staticmethod
    def enabled(addon):
        return addon.get("enabled", True)

    @staticmethod
    def archive_format(addon):
        return addon.get("format", "zip")

    def archive_target(self, addon):
        return f"/files/{addon['folder']}.{self.archive_format(addon)}"

    def creator_record(self, origin, creator_id, name=None):
        """A creator as the site describes one: name, profile page, avatar on the image origin."""
        c = self.creators.get(creator_id)
        if c is None:
            return {"id": creator_id, "name": name}
        return {"id": c["id"], "name": c["name"], "username": c["username"],
                "profile_url": f"{origin}/creators/{c['username']}", "avatar": f"{origin}/images/avatars/{c['id']}.png",
                "cover": None, "pro_creator": c.get("pro_creator", False),
                # Donation pages of the site itself: a click never reaches a real payment site.
                "donation": [{**d, "url": origin + d["url"]} for d in c.get("donation", [])],
                "addon_count": c.get("addon_count"), "follower_count": c.get("follower_count")}

    def library_entry(self, addon, origin=None):
        # The site announces the size of the file it serves: the archive once it is made.
        size = self.archive_sizes.get(addon["file_id"], addon.get("size_bytes", 1024))
        update = addon["installed"] not in (None, addon["latest_version"])
        author = self.creator_record(origin, addon["author"]["id"], addon["author"]["name"]) if origin else addon["author"]
        return {
            "file_id": addon["file_id"],
            "title": addon["title"],
            "slug": addon["folder"],
            "author": author,
            "category": addon["category"],
            "simulator": [self.data["simulator"]["id"]],
            "thumbnail": f"{origin}/images/addons/{addon['file_id']}.png" if origin else None,
            "link": f"{origin}/addons/{addon['folder']}" if origin else None,
            "icao": None,
            "is_payware": False,
            "version": addon["installed"],
            "latest_version": addon["latest_version"],
            "auto_install": True,
            "size": size_text(size),
            "update_available": update,
            "items": [{
                "item_id": 0,
                "title": None,
                "latest_version": addon["latest_version"],
                "size": size_text(size),
                "size_bytes": size,
                "format": self.archive_format(addon),
                "scan_status": None,
                "installable": True,
                "packages": [{"folder": addon["folder"]}] + [
                    {"folder": f["folder"]} for f in self.folders if addon["file_id"] in f.get("claimed_by", [])],
                "downloaded_version": addon["installed"],
                "update_available": update,
            }],
        }

    def store_item(self, origin, product):
        return {"file_id": product["file_id"], "name": product["name"], "slug": product["slug"],
                "link": f"{origin}/store/{product['slug']}", "short_description": product["short_description"],
                "released_at": product["released_at"], "updated_at": product["released_at"],
                "version": product["version"], "rating": product["rating"],
                "thumbnail": f"{origin}/images/store/{product['file_id']}.png",
                "publisher": {"name": product["publisher"], "logo": None, "link": None},
                "simulator": [self.data["simulator"]["id"]], "items": []}

    def purchases(self):
        """The user's store purchases: each the store's product with its download's folder."""
        store = self.data.get("store", {})
        products = {p["file_id"]: p for p in store.get("new", []) + store.get("bestsellers", [])}
        return [{**products[p["file_id"]], **p} for p in self.data.get("purchases", [])]

    def purchase_item(self, origin, purchase):
        """A purchase as the site lists it: the product, with its one file, never downloaded."""
        size = self.archive_sizes.get(("store", purchase["file_id"]), purchase.get("size_bytes", 1024))
        return {**self.store_item(origin, purchase), "downloaded_version": None, "update_available": False,
                "items": [{"item_id": 0, "title": None, "latest_version": purchase["version"], "size": size_text(size),
                           "size_bytes": size, "format": "zip", "scan_status": None, "installable": True,
                           "packages": [{"folder": purchase["folder"]}], "downloaded_version": None,
                           "update_available": False}]}

    def feed_item(self, origin, item):
        return {"file_id": item["file_id"], "title": item["title"], "link": f"{origin}/addons/{item['file_id']}",
                "thumbnail": f"{origin}/images/feed/{item['file_id']}.png", "category": item["category"],
                "simulator": [self.data["simulator"]["id"]], "is_payware": False,
                "published_at": item["published_at"], "author": self.creator_record(origin, item["author"])}

    def follows(self, origin):
        follows = self.data.get("follows", {})
        return {"categories": [{"id": c["id"], "name": c["name"], "url": f"{origin}/categories/{c['id']}",
                                "image": None, "new_count": c.get("new_count")} for c in follows.get("categories", [])],
                "creators": [self.creator_record(origin, i) for i in follows.get("creators", [])]}

    def images(self):
        """Every image the site shows, as (path under /images/, colour, width, height)."""
        out = [(f"avatars/{c['id']}.png", c["colour"], 96, 96) for c in self.creators.values()]
        palette = ["#3b7dd8", "#d8643b", "#3bb08f", "#9b59b6", "#c0a03b", "#4a90a4"]
        out += [(f"addons/{a['file_id']}.png", palette[i % len(palette)], 320, 180) for i, a in enumerate(self.addons)]
        store = self.data.get("store", {})
        out += [(f"store/{p['file_id']}.png", p["colour"], 480, 270) for p in store.get("new", []) + store.get("bestsellers", [])]
        out += [(f"feed/{f['file_id']}.png", f["colour"], 320, 180) for f in self.data.get("feed", [])]
        return out

    def routes(self, origin, archives, images=None):
        """The site as the program reads it: the account, one library page, the store and feed
        lists, the follows, the add-ons' details (with their changelogs) and download tickets
        with their archives, the images, and the browser sign-in, which sends the browser back
        to the program with the token and the ref it was given. `archives` maps a file id to
        its archive file (an add-on without one has no download yet) and ("store", file id) a
        purchase's; `images` maps a path
        under /images/ to its file."""
        def json_route(target, value, status=200):
            return {"method": "GET", "target": target, "status": status, "body": json.dumps(value)}

        user = {**self.user, "avatar": f"{origin}/images/avatars/user.png" if images and "avatars/user.png" in images else None}
        store = self.data.get("store", {})
        # The site announces the size of each file it serves.
        for key, archive in archives.items():
            self.archive_sizes[key] = os.path.getsize(archive)
        routes = [
            json_route("/api/v1/user/me", {"user": user}),
            self.library_route(origin),
            json_route("/api/v1/user/follows", self.follows(origin)),
            json_route("/api/v1/user/feed", {"items": [self.feed_item(origin, f) for f in self.data.get("feed", [])]}),
            json_route("/api/v1/store/new", {"data": [self.store_item(origin, p) for p in store.get("new", [])]}),
            json_route("/api/v1/store/bestsellers", {"data": [self.store_item(origin, p) for p in store.get("bestsellers", [])]}),
            json_route("/api/v1/store/purchases", {
                "data": [self.purchase_item(origin, p) for p in self.purchases()], "meta": {"total_pages": 1}}),
            {"method": "GET", "target": "/auth/*",
             "redirect_with_query": f"skyloft-manager://login?token={self.token}"},
        ]
        # The creators' donation pages: plain pages of the site, where nothing is paid.
        routes += [{"method": "GET", "target": d["url"], "headers": {"Content-Type": "text/html; charset=utf-8"},
                    "body": "<!doctype html><title>Donate</title><p>The sample site's donation page: nothing is paid here.</p>"}
                   for c in self.creators.values() for d in c.get("donation", [])]
        for a in self.addons:
            routes.append(json_route(f"/api/v1/addon/{a['file_id']}", {
                "id": a["file_id"], "title": a["title"], "version": a["latest_version"],
                "link": f"{origin}/addons/{a['folder']}", "auto_install": True,
                "author": self.creator_record(origin, a["author"]["id"], a["author"]["name"]), "is_payware": False,
                "changelog": {"entries": a.get("changelog", [])}}))
            if a["file_id"] in archives:
                routes += self.ticket_routes(origin, a, archives[a["file_id"]])
        for p in self.purchases():
            if ("store", p["file_id"]) in archives:
                routes += self.store_download_routes(origin, p, archives[("store", p["file_id"])])
        for path, file in (images or {}).items():
            routes.append({"method": "GET", "target": f"/images/{path}", "headers": {"Content-Type": "image/png",
                           "Cache-Control": "max-age=3600"}, "body_file": file})
        return routes

    def library_route(self, origin):
        """The user's downloads, one page."""
        return {"method": "GET", "target": "/api/v1/user/downloads", "status": 200, "body": json.dumps({
            "downloads": [self.library_entry(a, origin) for a in self.addons], "meta": {"total_pages": 1}})}

    def download_routes(self, origin, addon, archive):
        """The downloads page announcing the archive's size, then the download ticket of the
        add-on and its archive: what to serve once an archive is made while the site runs."""
        tickets = self.ticket_routes(origin, addon, archive)
        return [self.library_route(origin)] + tickets

    def ticket_routes(self, origin, addon, archive):
        """The download ticket of an add-on and its archive."""
        kind = self.archive_format(addon)
        self.archive_sizes[addon["file_id"]] = os.path.getsize(archive)
        return [
            {"method": "GET", "target": f"/api/v1/addon/{addon['file_id']}/download", "status": 200, "body": json.dumps({
                "url": origin + self.archive_target(addon), "version": addon["latest_version"], "format": kind,
                "premium": False, "rate_limit": None})},
            {"method": "GET", "target": self.archive_target(addon), "ranges": True,
             "headers": {"Content-Type": ARCHIVE_TYPES[kind]}, "body_file": archive},
        ]

    def store_download_routes(self, origin, purchase, archive):
        """The download ticket of a purchase and its archive."""
        target = f"/files/{purchase['folder']}.zip"
        return [
            {"method": "GET", "target": f"/api/v1/store/download?id={purchase['file_id']}", "status": 200,
             "body": json.dumps({"url": origin + target, "version": purchase["version"], "format": "zip",
                                 "premium": False, "rate_limit": None})},
            {"method": "GET", "target": target, "ranges": True, "headers": {"Content-Type": ARCHIVE_TYPES["zip"]},
             "body_file": archive},
        ]

    def expired_routes(self):
        """Every account route answering 401: the site no longer accepts the token."""
        body = json.dumps({"error": "Unauthenticated."})
        targets = ["/api/v1/user/me", "/api/v1/user/downloads", "/api/v1/user/follows", "/api/v1/user/feed",
                   "/api/v1/store/new", "/api/v1/store/bestsellers", "/api/v1/store/purchases"]
        targets += [f"/api/v1/addon/{a['file_id']}" for a in self.addons]
        targets += [f"/api/v1/addon/{a['file_id']}/download" for a in self.addons]
        return [{"method": "GET", "target": t, "status": 401, "body": body} for t in targets]


def _payload_block(seed):
    """1 MiB of bytes that do not compress, the same for the same seed."""
    return random.Random(seed).randbytes(1 << 20)


def _write_sized(path, size, block):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = block[:min(left, len(block))]
            f.write(chunk)
            left -= len(chunk)


def write_package(folder, title, version, creator, content_type, size=None):
    """A simulator package: manifest.json, layout.json and the files the layout lists. Without
    a size it holds one small file; with one, a scenery file and a texture sharing that size."""
    files = []
    if size is None:
        payload = f"{title} {version}\n".encode()
        os.makedirs(os.path.join(folder, "scenery"), exist_ok=True)
        with open(os.path.join(folder, "scenery", "data.bgl"), "wb") as f:
            f.write(payload)
        files.append(("scenery/data.bgl", len(payload)))
    else:
        block = _payload_block(f"{title} {version}")
        parts = [("scenery/data.bgl", max(size * 6 // 10, 1))]
        if size > 2048:
            parts.append(("texture/ground.dds", size - parts[0][1]))
        for relative, part in parts:
            os.makedirs(os.path.join(folder, os.path.dirname(relative)), exist_ok=True)
            _write_sized(os.path.join(folder, relative), part, block)
            files.append((relative, part))
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"dependencies": [], "content_type": content_type, "title": title, "manufacturer": "",
                   "creator": creator, "package_version": version, "minimum_game_version": "1.0.0",
                   "release_notes": {"neutral": {"LastUpdate": "", "OlderHistory": ""}}}, f, indent=2)
    with open(os.path.join(folder, "layout.json"), "w") as f:
        json.dump({"content": [{"path": p, "size": n, "date": 133500000000000000} for p, n in files]}, f, indent=2)


def make_archive(path, folder_name, title, version, creator, content_type, kind="zip", size=None):
    """An archive (ZIP, 7z or RAR) of one package folder, as the site serves it. The files do
    not compress, so they are stored: the archive is as large as the package and made quickly."""
    staging = tempfile.mkdtemp()
    try:
        write_package(os.path.join(staging, folder_name), title, version, creator, content_type, size)
        if kind == "zip":
            with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
                for root, _, files in os.walk(staging):
                    for name in sorted(files):
                        full = os.path.join(root, name)
                        z.write(full, os.path.relpath(full, staging))
        elif kind == "7z":
            subprocess.run(["7z", "a", "-mx=0", "-bd", "-bso0", "-bsp0", os.path.abspath(path), folder_name],
                           cwd=staging, check=True, stdout=subprocess.DEVNULL)
        elif kind == "rar":
            subprocess.run(["rar", "a", "-m0", "-idq", "-r", os.path.abspath(path), folder_name],
                           cwd=staging, check=True, stdout=subprocess.DEVNULL)
        else:
            raise ValueError(f"no archive of the kind {kind!r}")
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def write_png(path, colour, width, height):
    """A picture for the site's images: a diagonal blend of the colour with a lighter disc."""
    base = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    light = bytes(min(255, int(c * 1.5) + 30) for c in base)
    cx, cy, radius = width * 0.68, height * 0.4, min(width, height) * 0.22
    rows = []
    for y in range(height):
        shade = 1.2 - 0.5 * y / height
        row = bytearray(bytes(min(255, int(c * shade)) for c in base) * width)
        half = (radius * radius - (y - cy) ** 2) ** 0.5 if abs(y - cy) < radius else None
        if half is not None:
            left, right = max(0, int(cx - half)), min(width, int(cx + half))
            row[left * 3:right * 3] = light * (right - left)
        rows.append(b"\0" + bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------------
# The stand-in site


class StandIn:
    """standin-site serving the given routes; routes change through its standard input."""

    def __init__(self, program, routes, folder):
        self.routes_file = os.path.join(folder, "routes.json")
        with open(self.routes_file, "w") as f:
            json.dump({"routes": routes}, f)
        self.process = subprocess.Popen([program, self.routes_file], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        origin = self.process.stdout.readline().strip()
        ca = self.process.stdout.readline().strip()
        if not origin.startswith("origin ") or not ca.startswith("ca "):
            self.stop()
            raise AssertionError(f"the stand-in site did not start: {origin!r} {ca!r}")
        self.origin = origin[len("origin "):]
        self.ca_file = ca[len("ca "):]

    def command(self, value):
        self.process.stdin.write(json.dumps(value) + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer.startswith("error"):
            raise AssertionError(f"the stand-in refused {value}: {answer}")
        return answer

    def set_routes(self, routes):
        self.command({"routes": routes})

    def requests(self):
        return json.loads(self.command({"requests": True}))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def make_archive_of(catalogue, addon, folder, full_size=False):
    """The archive the site serves for an add-on, made in the folder; returns its path."""
    kind = catalogue.archive_format(addon)
    path = os.path.join(folder, f"{addon['folder']}.{kind}")
    size = addon.get("size_bytes") if full_size else min(addon.get("size_bytes", TEST_PACKAGE_SIZE), TEST_PACKAGE_SIZE)
    make_archive(path, addon["folder"], addon["title"], addon["latest_version"], addon["author"]["name"],
                 addon["content_type"], kind, size)
    return path


def make_images(catalogue, folder):
    """The site's images, made in the folder: a map of their paths under /images/ to files."""
    images = {}
    for path, colour, width, height in catalogue.images():
        file = os.path.join(folder, "images", path)
        os.makedirs(os.path.dirname(file), exist_ok=True)
        write_png(file, colour, width, height)
        images[path] = file
    return images


def make_site(program, catalogue, folder, full_size=False):
    """The stand-in serving the catalogue, with its archives and images made now in the folder.
    With full_size the packages have the catalogue's sizes, and the large ones are left out:
    make them with make_archive_of and serve them with site.set_routes(download_routes)."""
    archives = {}
    for addon in catalogue.addons:
        if full_size and addon.get("large"):
            continue
        archives[addon["file_id"]] = make_archive_of(catalogue, addon, folder, full_size)
    for purchase in catalogue.purchases():
        path = os.path.join(folder, f"{purchase['folder']}.zip")
        size = purchase["size_bytes"] if full_size else min(purchase["size_bytes"], TEST_PACKAGE_SIZE)
        make_archive(path, purchase["folder"], purchase["name"], purchase["version"], purchase["publisher"],
                     purchase["content_type"], "zip", size)
        archives[("store", purchase["file_id"])] = path
    images = make_images(catalogue, folder)
    # The routes name the site's own origin, known once it runs: start, then set them.
    site = StandIn(program, [], folder)
    site.set_routes(catalogue.routes(site.origin, archives, images))
    return site


# ---------------------------------------------------------------------------------------------
# The private home


class PrivateHome:
    """A throw-away HOME with the XDG folders, the runtime folder, the fake simulator install
    with the catalogue's add-ons and the fake browser. `env` is the environment the program
    (and the WebKitWebDriver that starts it) gets."""

    def __init__(self, catalogue, program, site, settings=None, ui_dir=None, full_size=False):
        self.catalogue = catalogue
        self.program = program
        self.full_size = full_size
        self.root = tempfile.mkdtemp(prefix="skyloft-window-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.home, ".config")
        self.data = os.path.join(self.home, ".local", "share")
        self.state = os.path.join(self.home, ".local", "state")
        self.runtime = os.path.join(self.root, "run")
        for folder in (self.config, self.data, self.state, os.path.join(self.home, ".cache")):
            os.makedirs(folder)
        os.mkdir(self.runtime, 0o700)
        self.browser_log = os.path.join(self.root, "browser.log")
        self.folder_log = os.path.join(self.root, "folders-opened.log")
        self.log_file = os.path.join(self.state, "skyloft.manager", "logs", "manager.log")
        self._make_simulator()
        self._make_browser()
        if settings is not None:
            folder = os.path.join(self.config, "skyloft.manager")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "state.json"), "w") as f:
                json.dump({**settings, "version": 1}, f, indent=2)
        env = {k: v for k, v in os.environ.items()
               if k not in ("SKYLOFT_UI_DIR", "LOCALAPPDATA", "APPDATA", "SKYLOFT_TOKEN", "SKYLOFT_TEST_FAULT")
               and not k.startswith("XDG_")}
        env.update(
            HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data, XDG_STATE_HOME=self.state,
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=self.runtime,
            SKYLOFT_SITE_ORIGIN=site.origin, SKYLOFT_IMAGE_ORIGIN=site.origin, SKYLOFT_STORE_HOST="127.0.0.1",
            SKYLOFT_CA_FILE=site.ca_file,
            # Read by the fake browser.
            SKYLOFT_HARNESS_SITE=site.origin, SKYLOFT_HARNESS_PROGRAM=program,
            SKYLOFT_HARNESS_BROWSER_LOG=self.browser_log,
            # Read by the fake file manager.
            SKYLOFT_HARNESS_FOLDER_LOG=self.folder_log)
        if ui_dir is not None:
            env["SKYLOFT_UI_DIR"] = ui_dir  # a fixture page in place of the built-in front end
        self.env = env

    def _make_simulator(self):
        sim = self.catalogue.data["simulator"]
        packages = os.path.join(self.root, "sim", "Packages")
        self.community = os.path.join(packages, "Community")
        os.makedirs(self.community)
        # The Steam edition under Proton: its prefix lives in the Steam root in the home folder.
        prefix = os.path.join(self.data, "Steam", "steamapps", "compatdata", sim["steam_app_id"], "pfx")
        config_folder = os.path.join(prefix, "drive_c", "users", "steamuser", "AppData", "Roaming", sim["config_folder"])
        os.makedirs(config_folder)
        self.user_cfg = os.path.join(config_folder, "UserCfg.opt")
        with open(self.user_cfg, "w", newline="\r\n") as f:
            f.write('Version 76\nGraphics\n{\n\tPreset Custom\n}\n')
            f.write(f'InstalledPackagesPath "{packages}"\n')
        entries = []
        work = os.path.join(packages, ".skyl-manager")
        for addon in self.catalogue.installed():
            # A switched-off add-on waits in the work folder's "disabled" folder.
            place = self.community if Catalogue.enabled(addon) else os.path.join(work, "disabled")
            size = addon.get("size_bytes") if self.full_size else None
            write_package(os.path.join(place, addon["folder"]), addon["title"], addon["installed"],
                          addon["author"]["name"], addon["content_type"], size)
            entries.append({"file_id": addon["file_id"], "item_id": 0, "version": addon["installed"],
                            "folders": [addon["folder"]], "hashes": {}, "site_hashes": {},
                            "installed_at": 1765000000})
        for folder in self.catalogue.folders:
            self.add_folder(folder)
        # The install records the program wrote when it installed those add-ons.
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "installed.json"), "w") as f:
            json.dump({"entries": entries, "links": {}}, f, indent=2)

    def add_folder(self, folder):
        write_package(os.path.join(self.community, folder["folder"]), folder["title"], folder["version"],
                      folder["creator"], folder["content_type"])

    def _make_browser(self):
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "harness-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Harness browser\n"
                    f"Exec={sys.executable} {os.path.join(HERE, 'browser_handler.py')} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\nTerminal=false\n")
        with open(os.path.join(applications, "harness-files.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Harness file manager\n"
                    f"Exec={sys.executable} {os.path.join(HERE, 'folder_opener.py')} %u\n"
                    "MimeType=inode/directory;\nNoDisplay=true\nTerminal=false\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=harness-browser.desktop;\n"
                    "x-scheme-handler/http=harness-browser.desktop;\ninode/directory=harness-files.desktop;\n")

    def install_records(self):
        """The program's install records beside the Community folder (installed.json)."""
        with open(os.path.join(os.path.dirname(self.community), ".skyl-manager", "installed.json")) as f:
            return json.load(f)

    def settings(self):
        """The front end's stored settings document (state.json), or None before the first save."""
        path = os.path.join(self.config, "skyloft.manager", "state.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def browser_visits(self):
        """What the fake browser did: one JSON object a line ({url, fetched, location, exit})."""
        if not os.path.exists(self.browser_log):
            return []
        with open(self.browser_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def opened_folders(self):
        """What the fake file manager was given: one JSON object a line ({uri, path, exists})."""
        if not os.path.exists(self.folder_log):
            return []
        with open(self.folder_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def log_text(self):
        if not os.path.exists(self.log_file):
            return ""
        with open(self.log_file, errors="replace") as f:
            return f.read()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The desktop around the window


class TrayHost:
    """tray_host.py on the session bus: a notification area, so the window may be hidden."""

    def __init__(self, env):
        self.process = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "tray_host.py")], env=env,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            self.stop()
            raise AssertionError(f"the notification area did not start: {line!r}")
        self.items = []
        os.set_blocking(self.process.stdout.fileno(), False)

    def registered_items(self):
        """The tray items registered so far."""
        while True:
            line = self.process.stdout.readline()
            if not line:
                return self.items
            if line.startswith("item "):
                self.items.append(line.split()[1:])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class FolderReads:
    """Sees each time a folder's listing is read (inotify: the folder itself closed after
    reading). The front end's folder poll reads the Community folder's listing; a test waits for
    one such reading to know the poll has taken its baseline before it changes the folder."""

    IN_CLOSE_NOWRITE = 0x10
    EVENT = struct.Struct("iIII")

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")

    def _reads(self):
        """How many listings of the folder itself ended since the last call."""
        count = 0
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return count
            offset = 0
            while offset < len(data):
                _, mask, _, length = self.EVENT.unpack_from(data, offset)
                name = data[offset + self.EVENT.size:offset + self.EVENT.size + length].rstrip(b"\0")
                if mask & self.IN_CLOSE_NOWRITE and not name:
                    count += 1
                offset += self.EVENT.size + length

    def forget(self):
        self._reads()

    def wait_for_read(self, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while self._reads() == 0:
            left = end - time.monotonic()
            if left <= 0:
                raise WaitTimedOut(f"gave up after {deadline} s waiting for {what}")
            select.select([self.fd], [], [], left)

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------------------------------------
# The window


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def call(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read().decode(errors='replace')}")


# Finds elements by their visible text (or accessible label): the innermost shown elements
# matching `selector` whose whitespace-normalised text equals the text exactly.
FIND_BY_TEXT = """
const [text, selector, scope] = arguments;
const root = scope || document;
const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
const found = [...root.querySelectorAll(selector)].filter((e) =>
  norm(e.innerText) === text || e.getAttribute('aria-label') === text);
const inner = found.filter((e) => !found.some((o) => o !== e && e.contains(o)));
return inner.filter((e) => e.getClientRects().length > 0);
"""


class Window:
    """One start of the program through WebKitWebDriver, in the given private home."""

    def __init__(self, program, home, artifacts):
        self.program = program
        self.home = home
        self.artifacts = artifacts
        port = free_port()
        self.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=home.env,
                                               stdout=subprocess.DEVNULL)
        self.driver = Driver(port)
        self.session = None
        try:
            wait_until(lambda: self._ready(), "WebKitWebDriver to answer")
            self.session = self.driver.call("POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]}}}})["sessionId"]
            self.pid = self._program_pid()
            wait_until(lambda: self.run("const r = document.getElementById('root');"
                                        "return document.readyState === 'complete' && !!r && r.children.length > 0;"),
                       "the front end to render")
        except BaseException:
            self.stop()
            raise

    def _ready(self):
        try:
            return self.driver.call("GET", "/status", timeout=5).get("ready")
        except (OSError, AssertionError):
            return False

    def _program_pid(self):
        # The driver starts the program as its child.
        def find():
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                    if ppid == self.driver_process.pid and os.path.samefile(f"/proc/{entry}/exe", self.program):
                        return int(entry)
                except (OSError, ValueError, IndexError):
                    continue
            return None
        return wait_until(find, "the program's process")

    def program_running(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    # -- the page ----------------------------------------------------------------------------

    def path(self, rest=""):
        return f"/session/{self.session}{rest}"

    def run(self, script, *args):
        return self.driver.call("POST", self.path("/execute/sync"), {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs a script whose last argument is the callback that ends it."""
        return self.driver.call("POST", self.path("/execute/async"), {"script": script, "args": list(args)})

    def page_text(self):
        return self.run("return document.body ? document.body.innerText : '';")

    def find_all(self, text, selector="*", scope=None):
        return self.run(FIND_BY_TEXT, text, selector, scope)

    def find(self, text, selector="*", scope=None, deadline=DEADLINE):
        """The one shown element with that text, waiting for it to appear."""
        return wait_until(lambda: (self.find_all(text, selector, scope) or [None])[0],
                          f"an element {selector} reading {text!r}", deadline, describe=self.describe)

    def has_text(self, text, selector="*"):
        return bool(self.find_all(text, selector))

    def click(self, element):
        self.driver.call("POST", self.path(f"/element/{element[ELEMENT]}/click"), {})

    def click_soon(self, element, ends_program=False):
        """Clicks through the page itself, after the call has returned: for a click that hides
        the window or ends the program, which the driver's own click would wait on for good.
        When the click may end the program, the driver may lose it before it answers; the
        caller then checks the outcome itself."""
        try:
            self.run("const e = arguments[0]; setTimeout(() => e.click(), 0); return true;", element)
        except (OSError, AssertionError):
            if not ends_program:
                raise

    def click_text(self, text, selector="button, a, [role=button]", deadline=DEADLINE):
        self.click(self.find(text, selector, deadline=deadline))

    def wait_for_text(self, text, selector="*", deadline=DEADLINE):
        return self.find(text, selector, deadline=deadline)

    def wait_until(self, check, what, deadline=DEADLINE):
        # An element the check found can be replaced by the page before the driver hands it
        # over ("stale element reference"): that reading does not count, the next one decides.
        def settled():
            try:
                return check()
            except AssertionError as error:
                if "stale element reference" in str(error):
                    return None
                raise
        return wait_until(settled, what, deadline, describe=self.describe)

    def describe(self):
        text = self.page_text() if self.session and self.program_running() else "(the program is not running)"
        return "The page reads:\n" + "\n".join("  | " + line for line in text.splitlines() if line.strip())

    def invoke(self, command, args=None):
        """Runs a back-end command from the page, as the front end does: {"ok": answer} or
        {"error": the rejection}."""
        return self.run_async("const [command, args, done] = arguments;"
                              "window.skyloft.invoke(command, args).then((v) => done({ok: v}), (e) => done({error: e}));",
                              command, args or {})

    # -- rows and dialogs ----------------------------------------------------------------------

    def row(self, title):
        """The shown list row whose text holds title, waiting for it to appear."""
        return self.wait_until(lambda: self.run(ROW_WITH_TEXT, title, ".row"), f"the row of {title}")

    def dialog(self):
        """The heading of the shown modal dialog ('' without one), or None when none is shown."""
        return self.run(DIALOG_HEADING)

    def wait_for_dialog(self, what):
        return self.wait_until(lambda: self.dialog(), f"the {what} dialog")

    def close_dialog(self, button):
        """Answers the shown dialog with the button of that text and waits for it to close."""
        dialog = self.run("return [...document.querySelectorAll('[role=dialog], [role=alertdialog]')]"
                          ".find((e) => e.getClientRects().length > 0) || null;")
        self.click(self.find(button, "button", scope=dialog))
        self.wait_until(lambda: self.dialog() is None, "the dialog to close")

    def press_and_confirm(self, title, button):
        """Presses the button of that text in the row of title. When the press asks first (an
        install's confirmation), the dialog is answered with its main button once the add-on's
        changes from the site are shown: they arrive after it opens and move its buttons."""
        self.click(self.find(button, "button", scope=self.row(title)))
        self.wait_until(lambda: self.dialog() is not None or not self.run(ROW_HAS_BUTTON, title, button),
                        f"the confirmation or the start of {button!r} for {title}")
        if self.dialog() is None:
            return
        self.wait_until(lambda: "Loading changes" not in self.run(
            "return document.querySelector('[role=dialog]')?.innerText ?? '';"), "the changes to load")
        self.click(self.run("return document.querySelector('[role=dialog] .btn-primary, [role=dialog] .btn-gold');"))
        self.wait_until(lambda: self.dialog() is None, "the confirmation to close")

    def open_view(self, label):
        """Clicks the sidebar entry of that label and waits for its view to be the current one."""
        entry = self.wait_until(lambda: self.run(SIDEBAR_ENTRY, label), f"the entry {label!r}")
        self.click(entry[0])
        self.wait_until(lambda: self.run(
            "return document.querySelector('[aria-current=page]')?.innerText || '';").startswith(label),
            f"{label} to be the current view")

    def visible(self):
        """Whether the window is shown, as the shell reports it."""
        return self.run_async("const done = arguments[arguments.length - 1];"
                              "window.skyloft.window.isVisible().then(done, () => done(null));")

    # -- the program -------------------------------------------------------------------------

    def start_again(self, *args):
        """Starts the program a second time with the arguments, as a browser or the desktop
        does; it hands them to the running window and ends. Returns its exit code."""
        return subprocess.run([self.program, *args], env=self.home.env, timeout=DEADLINE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def screenshot(self, name):
        """Saves what the display shows of the window as build/artifacts/<name>.png (the
        driver's own screenshot does not answer for this window)."""
        rect = self.driver.call("GET", self.path("/window/rect"))
        os.makedirs(self.artifacts, exist_ok=True)
        out = os.path.join(self.artifacts, f"{name}.png")
        taken = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "screenshot.py"), out, str(rect["x"]),
                                str(rect["y"]), str(rect["width"]), str(rect["height"])])
        if taken.returncode != 0:
            raise AssertionError(f"the screenshot {out} could not be taken")
        return out

    def stop(self):
        if self.session is not None and self.driver_process.poll() is None:
            try:
                self.driver.call("DELETE", self.path(), timeout=30)
            except (OSError, AssertionError):
                pass
            self.session = None
        if self.driver_process.poll() is None:
            self.driver_process.send_signal(signal.SIGTERM)
            try:
                self.driver_process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.driver_process.kill()
                self.driver_process.wait()
        # The program ends with its session; one left behind (a failed session) is ended here.
        if getattr(self, "pid", None) and self.program_running():
            os.kill(self.pid, signal.SIGTERM)


# The sidebar entry of a label and the text of its count pill (null without one).
SIDEBAR_ENTRY = """
const [label] = arguments;
const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
for (const nav of document.querySelectorAll('.sidebar, nav, [role=navigation]')) {
  for (const b of nav.querySelectorAll('button, a, [role=button], [role=link]')) {
    const full = norm(b.innerText);
    const pill = b.querySelector('.nav-count, .pill-count, [class*=count]');
    let count = pill ? norm(pill.innerText) : null;
    let name = full;
    if (count !== null && full.endsWith(count)) name = norm(full.slice(0, full.length - count.length));
    else if (count === null && /\\s\\d+$/.test(full)) { count = full.match(/(\\d+)$/)[1]; name = norm(full.replace(/\\s\\d+$/, '')); }
    if (name === label && b.getClientRects().length > 0) return [b, count];
  }
}
return null;
"""


# The first shown element matching a selector whose text holds a text, or null.
ROW_WITH_TEXT = """
const [t, selector] = arguments;
return [...document.querySelectorAll(selector)].find((r) => r.getClientRects().length > 0 && r.innerText.includes(t)) || null;
"""
# Whether the shown row whose text holds a text has an enabled button of another text.
ROW_HAS_BUTTON = """
const [t, label] = arguments;
const r = [...document.querySelectorAll('.row')].find((e) => e.getClientRects().length > 0 && e.innerText.includes(t));
return !!r && [...r.querySelectorAll('button')].some((b) => b.innerText.trim() === label && !b.disabled);
"""
# Whether a modal dialog is shown, and its heading.
DIALOG_HEADING = """
const d = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].find((e) => e.getClientRects().length > 0);
if (!d) return null;
const h = d.querySelector('h1, h2, h3');
return h ? h.innerText.replace(/\\s+/g, ' ').trim() : '';
"""


class RemembersFailure:
    """Mixed into a test class whose steps build on each other: once a step fails, the class
    is marked failed (later steps can skip, the clean-up prints the program's log)."""

    failed = False

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            type(self).failed = True
        return outcome


class ProgramWindow(RemembersFailure):
    """Mixed into a test class whose steps share one start of the program: the stand-in site on
    the sample catalogue, a private home with the fake simulator, the window and, when asked, a
    notification area the window may hide in. setUpClass calls start_program with the files
    given to use_program (or take_program_arguments) and the class's settings, ui_dir and tray;
    tearDownClass calls stop_program; a class that failed (or could not start) prints the
    program's log."""

    program_files = None  # (program, stand-in site program, folder of the screenshots)
    settings = None       # the stored settings the program starts with
    ui_dir = None         # a front end's folder in place of the built one
    tray = False          # whether the desktop has a notification area

    @staticmethod
    def use_program(program, standin, artifacts):
        """What every class's start runs: each test file says it once, from its arguments."""
        ProgramWindow.program_files = (program, standin, artifacts)

    @classmethod
    def setUpClass(cls):
        if cls.program_files is None:
            raise RuntimeError("the test file gave no program: call ProgramWindow.use_program first")
        cls.start_program(*cls.program_files, settings=cls.settings, ui_dir=cls.ui_dir, tray=cls.tray)

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()

    @classmethod
    def start_program(cls, program, standin, artifacts, settings=None, ui_dir=None, tray=False):
        cls.catalogue = Catalogue()
        cls.site_folder = tempfile.mkdtemp(prefix="skyloft-site-")
        cls.site = cls.home = cls.tray = cls.window = None
        try:
            cls.site = make_site(standin, cls.catalogue, cls.site_folder)
            cls.home = PrivateHome(cls.catalogue, program, cls.site, settings=settings, ui_dir=ui_dir)
            if tray:
                cls.tray = TrayHost(cls.home.env)
            cls.window = Window(program, cls.home, artifacts)
        except BaseException:
            cls.failed = True
            cls.stop_program()
            raise

    @classmethod
    def stop_program(cls):
        for part in (cls.window, cls.tray, cls.site):
            if part is not None:
                part.stop()
        if cls.home is not None:
            if cls.failed:
                print(f"--- the program's log ({cls.__name__}) ---\n" + cls.home.log_text(), file=sys.stderr)
            cls.home.remove()
        shutil.rmtree(cls.site_folder, ignore_errors=True)


def take_program_arguments():
    """A window test file's four arguments (the program, the stand-in site program, the front
    end's folder, the folder of the screenshots) as absolute paths, taken off sys.argv so that
    unittest does not read them, and given to ProgramWindow.use_program."""
    program, standin, front_end, artifacts = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    ProgramWindow.use_program(program, standin, artifacts)
    return program, standin, front_end, artifacts
