#!/usr/bin/python3
"""The installed tree as desktops and file managers find it.

usage: check_desktop_integration.py BUILD_DIR SOURCE_DIR VERSION

Installs the build's runtime files into a scratch prefix and checks: the desktop entry and the
metainfo (desktop-file-validate, appstreamcli validate --pedantic: not one remark), the release
of this version, the screenshots the metainfo names, the icons at every size, the catalogue,
and the file managers' "Pack each into its own archive" menus: what each file says, and the
Nautilus extension run against a stand-in of the Nautilus module.
"""
import configparser
import os
import struct
import subprocess
import sys
import tempfile
import types
import xml.etree.ElementTree as ElementTree

APP_ID = "io.github.mizuru.mizuru"
FORMATS = (("lha", "LZH"), ("zip", "ZIP"), ("cab", "CAB"))
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def key_file(path, group):
    parser = configparser.RawConfigParser(strict=True, interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser[group] if parser.has_section(group) else {}, parser


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


def check_entry_and_metainfo(share, source, version):
    entry = os.path.join(share, "applications", APP_ID + ".desktop")
    result = run("desktop-file-validate", entry)
    check(result.returncode == 0 and not result.stdout.strip(), "desktop-file-validate: " + result.stdout)
    group, _ = key_file(entry, "Desktop Entry")
    check(group.get("StartupWMClass") == "mizuru", "the entry's StartupWMClass is not the window's class mizuru")
    check(group.get("Exec") == "mizuru %F", "the entry does not hand the window its files")

    metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
    result = run("appstreamcli", "validate", "--pedantic", "--no-net", metainfo)
    remarks = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "I:", "P:")]
    check(result.returncode == 0 and not remarks, "appstreamcli validate --pedantic: " + result.stdout)
    root = ElementTree.parse(metainfo).getroot()
    check(root.findtext("id") == APP_ID, "metainfo id")
    releases = [r.get("version") for r in root.iter("release")]
    check(releases[:1] == [version], "the newest release is %s, not %s" % (releases[:1], version))
    check((root.findtext("project_license") or "") != "", "no project licence")
    check(root.find("url[@type='homepage']") is not None, "no homepage")
    images = [image.text for image in root.iter("image")]
    check(len(images) == 3, "the metainfo names %d screenshots" % len(images))
    for image in images:
        name = os.path.basename(image)
        path = os.path.join(source, "docs", "screenshots", name)
        check(os.path.exists(path), "the screenshot %s is not in docs/screenshots" % name)

    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        icon = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
        check(os.path.exists(icon) and png_size(icon) == (size, size), "icon %d px" % size)
    check(os.path.exists(os.path.join(share, "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")), "no SVG icon")
    for language in ("en", "ja"):
        qm = os.path.join(share, "mizuru", "translations", "mizuru_%s.qm" % language)
        check(os.path.exists(qm), "no catalogue " + qm)


def check_dolphin(share):
    menu = os.path.join(share, "kio", "servicemenus", APP_ID + ".pack-each.desktop")
    group, parser = key_file(menu, "Desktop Entry")
    check(group.get("Type") == "Service", "Dolphin: not a service menu")
    check(group.get("X-KDE-Submenu") == "Pack each into its own archive", "Dolphin: submenu")
    check("application/octet-stream" in group.get("MimeType", ""), "Dolphin: not offered for files")
    actions = [a for a in group.get("Actions", "").split(";") if a]
    check(actions == ["lzh", "zip", "cab"], "Dolphin: actions %s" % actions)
    for (format_name, label), action in zip(FORMATS, actions):
        section = parser["Desktop Action " + action] if parser.has_section("Desktop Action " + action) else {}
        check(section.get("Name") == label, "Dolphin: %s is not named %s" % (action, label))
        check(section.get("Exec") == "mizuru --format %s %%F" % format_name, "Dolphin: %s runs %s" % (action, section.get("Exec")))


def check_nemo(share):
    for format_name, label in FORMATS:
        path = os.path.join(share, "nemo", "actions", "%s.pack-each-%s.nemo_action" % (APP_ID, format_name))
        group, _ = key_file(path, "Nemo Action")
        check(group.get("Exec") == "mizuru --format %s %%F" % format_name, "Nemo %s: Exec %s" % (label, group.get("Exec")))
        check(group.get("Name", "").endswith(label), "Nemo %s: name" % label)
        check(group.get("Selection") == "notnone" and group.get("Extensions") == "nodirs;", "Nemo %s: selection" % label)


def check_thunar(share):
    snippet = os.path.join(share, "mizuru", "thunar-uca.xml")
    result = run("xmllint", "--noout", snippet)
    check(result.returncode == 0, "xmllint: " + result.stderr)
    actions = ElementTree.parse(snippet).getroot().findall("action")
    commands = [a.findtext("command") for a in actions]
    check(commands == ["mizuru --format %s %%F" % f for f, _ in FORMATS], "Thunar: commands %s" % commands)
    check(all(a.findtext("submenu") == "Pack each into its own archive" for a in actions), "Thunar: submenu")


class FakeFile:
    def __init__(self, path, directory=False, scheme="file"):
        self.path, self.directory, self.scheme = path, directory, scheme

    def get_uri_scheme(self):
        return self.scheme

    def is_directory(self):
        return self.directory

    def get_location(self):
        return types.SimpleNamespace(get_path=lambda: self.path)


def check_nautilus(share):
    extension = os.path.join(share, "nautilus-python", "extensions", "mizuru-pack-each.py")
    result = run(sys.executable, "-m", "py_compile", extension)
    check(result.returncode == 0, "py_compile: " + result.stderr)

    # The extension against stand-ins of GObject and Nautilus: the menu it offers and what
    # choosing an entry runs.
    class MenuItem:
        def __init__(self, name, label, icon=None):
            self.name, self.label, self.submenu, self.handlers = name, label, None, []

        def set_submenu(self, menu):
            self.submenu = menu

        def connect(self, signal, handler):
            self.handlers.append(handler)

    class Menu:
        def __init__(self):
            self.items = []

        def append_item(self, item):
            self.items.append(item)

    nautilus = types.SimpleNamespace(MenuItem=MenuItem, Menu=Menu, MenuProvider=type("MenuProvider", (), {}))
    gobject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository = types.ModuleType("gi.repository")
    repository.Nautilus, repository.GObject = nautilus, gobject
    sys.modules["gi"] = types.ModuleType("gi")
    sys.modules["gi.repository"] = repository
    started = []
    import subprocess as real_subprocess
    namespace = {"__name__": "mizuru_pack_each"}
    with open(extension, encoding="utf-8") as f:
        code = compile(f.read(), extension, "exec")
    saved = real_subprocess.Popen
    real_subprocess.Popen = lambda command, *a, **k: started.append(command)
    try:
        exec(code, namespace)
        provider = namespace["PackEachMenu"]()
        files = [FakeFile("/d/a.txt"), FakeFile("/d/sub", directory=True), FakeFile(None, scheme="sftp"),
                 FakeFile("/d/-b \xe9.txt")]
        items = provider.get_file_items(files)  # Nautilus 43 and later
        check(len(items) == 1 and items[0].label == "Pack each into its own archive", "Nautilus: the menu")
        entries = items[0].submenu.items if items and items[0].submenu else []
        check([e.label for e in entries] == [label for _, label in FORMATS], "Nautilus: the formats")
        if entries:
            entries[1].handlers[0](entries[1])
        check(started == [["mizuru", "--format", "zip", "--", b"/d/a.txt", os.fsencode("/d/-b \xe9.txt")]],
              "Nautilus: ZIP runs %s" % started)
        check(provider.get_file_items(None, [FakeFile("/d/sub", directory=True)]) == [],
              "Nautilus: a menu for folders alone")
    finally:
        real_subprocess.Popen = saved


def main():
    build, source, version = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        result = run("cmake", "--install", build, "--prefix", prefix, "--component", "runtime")
        if result.returncode != 0:
            sys.exit("cmake --install failed: " + result.stderr)
        share = os.path.join(prefix, "share")
        check_entry_and_metainfo(share, source, version)
        check_dolphin(share)
        check_nemo(share)
        check_thunar(share)
        check_nautilus(share)
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
