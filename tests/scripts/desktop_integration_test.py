"""The desktop entry and the file types as the desktop reads them: the entry opens files with the
program and offers only types the type definitions define; the shared MIME database compiles the
definitions and maps each extension to its type. With a build folder as argument, the desktop
files are installed from it into a folder of the test's own: the icon the entry and every file
type name is there, in the icon theme's hicolor folders, at the size each folder says."""
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DESKTOP = os.path.join(SOURCE, "src", "app", "desktop", "quorbital.desktop")
MIME = os.path.join(SOURCE, "src", "app", "desktop", "quorbital-mime.xml")
NS = "{http://www.freedesktop.org/standards/shared-mime-info}"

ICON_FILES = ["scalable/apps/quorbital.svg"] + [f"{n}x{n}/apps/quorbital.png" for n in (48, 128, 256)]

EXPECTED_GLOBS = {
    "*.qrb3": "application/x-quorbital-document",
    "*.qmidi": "application/x-quorbital-midi-templates",
    "*.qroutes": "application/x-quorbital-routes",
    "*.qkeys": "application/x-quorbital-key-combos",
}


def main():
    failures = []
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(DESKTOP, encoding="utf-8")
    section = entry["Desktop Entry"]
    for key, value in [("Type", "Application"), ("Name", "Quorbital"), ("Terminal", "false")]:
        if section.get(key) != value:
            failures.append(f"desktop entry: {key} is {section.get(key)!r}, not {value!r}")
    exec_line = section.get("Exec", "").split()
    if not exec_line or exec_line[0] != "quorbital" or exec_line[-1] not in ("%F", "%f"):
        failures.append(f"desktop entry: Exec {section.get('Exec')!r} does not open files with quorbital")
    offered = [t for t in section.get("MimeType", "").split(";") if t]

    defined = {}
    for mime_type in ET.parse(MIME).getroot().findall(NS + "mime-type"):
        defined[mime_type.get("type")] = [g.get("pattern") for g in mime_type.findall(NS + "glob")]
    for mime_type in offered:
        if mime_type not in defined:
            failures.append(f"desktop entry offers {mime_type}, which is not defined")
    if offered != ["application/x-quorbital-document"]:
        failures.append(f"desktop entry offers {offered}: only documents are opened from the desktop")

    tool = shutil.which("update-mime-database")
    if tool is None:
        print("update-mime-database is not installed: the compiled database is not checked")
    else:
        with tempfile.TemporaryDirectory() as mime_dir:
            os.makedirs(os.path.join(mime_dir, "packages"))
            shutil.copy(MIME, os.path.join(mime_dir, "packages", "quorbital.xml"))
            # The folder is named as a data folder, so that the tool only speaks of the definitions.
            environment = dict(os.environ, XDG_DATA_DIRS=os.path.dirname(mime_dir), XDG_DATA_HOME=os.path.dirname(mime_dir))
            run = subprocess.run([tool, mime_dir], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=60, env=environment)
            if run.returncode != 0 or run.stdout.strip():
                failures.append(f"update-mime-database: status {run.returncode}\n{run.stdout}")
            globs = {}
            with open(os.path.join(mime_dir, "globs2"), encoding="utf-8") as compiled:
                for line in compiled:
                    if line.startswith("#"):
                        continue
                    _, mime_type, pattern = line.strip().split(":", 2)
                    globs[pattern] = mime_type
            for pattern, mime_type in EXPECTED_GLOBS.items():
                if globs.get(pattern) != mime_type:
                    failures.append(f"{pattern} is {globs.get(pattern)!r} in the database, not {mime_type}")

    if section.get("Icon") != "quorbital":
        failures.append(f"desktop entry: Icon is {section.get('Icon')!r}, not 'quorbital'")
    for mime_type in ET.parse(MIME).getroot().findall(NS + "mime-type"):
        icons = [i.get("name") for i in mime_type.findall(NS + "icon")]
        if icons != ["quorbital"]:
            failures.append(f"{mime_type.get('type')} names the icons {icons}, not ['quorbital']")
    if len(sys.argv) > 1:
        failures += installed_icon_failures(sys.argv[1])

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def installed_icon_failures(build_folder):
    failures = []
    with tempfile.TemporaryDirectory() as prefix:
        run = subprocess.run(["cmake", "--install", build_folder, "--prefix", prefix, "--component", "desktop"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        if run.returncode != 0:
            return [f"cmake --install: status {run.returncode}\n{run.stdout}"]
        share = os.path.join(prefix, "share")
        for name in ["applications/quorbital.desktop", "mime/packages/quorbital.xml"]:
            if not os.path.isfile(os.path.join(share, name)):
                failures.append(f"{name} is not installed")
        for name in ICON_FILES:
            path = os.path.join(share, "icons", "hicolor", name)
            if not os.path.isfile(path):
                failures.append(f"the icon {name} is not installed")
                continue
            with open(path, "rb") as f:
                data = f.read()
            folder = name.split("/")[0]
            if folder == "scalable":
                root = ET.fromstring(data)
                if root.tag != "{http://www.w3.org/2000/svg}svg":
                    failures.append(f"{name} is not an SVG picture")
            else:
                if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
                    failures.append(f"{name} is not a PNG picture")
                    continue
                width, height = struct.unpack(">II", data[16:24])
                if f"{width}x{height}" != folder:
                    failures.append(f"{name} is {width}x{height}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
