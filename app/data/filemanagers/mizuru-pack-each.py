# Nautilus (Files) extension of Mizuru: "Pack each into its own archive" with LZH, ZIP and
# CAB in the context menu of selected files, each calling "mizuru --format FORMAT FILE...".
# Installed in share/nautilus-python/extensions; needs nautilus-python (python3-nautilus).
import os
import subprocess

from gi.repository import GObject, Nautilus

FORMATS = (("lha", "LZH"), ("zip", "ZIP"), ("cab", "CAB"))


def local_files(files):
    """The paths of the selected local files (folders are not packed)."""
    paths = []
    for item in files:
        if item.get_uri_scheme() != "file" or item.is_directory():
            continue
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if path:
            paths.append(path)
    return paths


def pack(paths, format_name):
    # Names are bytes on Linux: handed over as they are, never through a shell.
    subprocess.Popen(["mizuru", "--format", format_name, "--", *[os.fsencode(path) for path in paths]])


class PackEachMenu(GObject.GObject, Nautilus.MenuProvider):
    # Nautilus 43 and later call get_file_items(files); earlier ones (window, files).
    def get_file_items(self, *arguments):
        paths = local_files(arguments[-1])
        if not paths:
            return []
        top = Nautilus.MenuItem(
            name="Mizuru::PackEach", label="Pack each into its own archive", icon="io.github.mizuru.mizuru")
        submenu = Nautilus.Menu()
        top.set_submenu(submenu)
        for format_name, label in FORMATS:
            item = Nautilus.MenuItem(name="Mizuru::PackEach::" + format_name, label=label)
            item.connect("activate", lambda _item, chosen=format_name: pack(paths, chosen))
            submenu.append_item(item)
        return [top]
