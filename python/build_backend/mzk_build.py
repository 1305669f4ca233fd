"""The build backend of the Python package mzk_iconv: configures the project's CMake build
with the Python that runs it, builds the package (the extension and its members) and
writes the wheel itself, so that nothing beyond the standard library is needed.

Set MZK_BUILD_DIR to keep the CMake build in a directory of your choice between installs.
"""
import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NAME = "mzk_iconv"


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


def _tag():
    impl = "cp%d%d" % sys.version_info[:2]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (impl, impl, platform)


def _build(build_dir):
    """The package directory that the CMake build assembles."""
    configure = ["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DMZK_BUILD_TESTS=OFF", "-DPython3_EXECUTABLE=" + sys.executable]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        configure += ["-G", "Ninja"]
    # Progress goes to stderr, which pip shows with -v.
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", build_dir, "--target", "mzk_python_package",
                    "--parallel", str(os.cpu_count() or 1)], check=True, stdout=sys.stderr)
    return os.path.join(build_dir, "python", NAME)


def _metadata(version):
    return ("Metadata-Version: 2.1\nName: mzk-iconv\nVersion: %s\n"
            "Summary: The mzk-iconv converters of JIS X 0213 as Python codecs\n"
            "Requires-Python: >=3.8\n" % version)


def _write_wheel(package, wheel_directory, version):
    dist = "%s-%s" % (NAME, version)
    info = dist + ".dist-info"
    path = os.path.join(wheel_directory, "%s-%s.whl" % (dist, _tag()))
    records = []

    def add(zf, arcname, data):
        zf.writestr(zipfile.ZipInfo(arcname, date_time=(2026, 1, 1, 0, 0, 0)), data)
        zf.getinfo(arcname).external_attr = 0o755 << 16 if arcname.endswith(".so") else 0o644 << 16
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        records.append("%s,sha256=%s,%d" % (arcname, digest.decode(), len(data)))

    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zf:
        for dirpath, dirnames, filenames in os.walk(package):
            dirnames[:] = sorted(d for d in dirnames if d != "__pycache__")
            for f in sorted(filenames):
                full = os.path.join(dirpath, f)
                with open(full, "rb") as fh:
                    add(zf, NAME + "/" + os.path.relpath(full, package).replace(os.sep, "/"),
                        fh.read())
        add(zf, info + "/METADATA", _metadata(version).encode())
        add(zf, info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: mzk_build\n"
                                  "Root-Is-Purelib: false\nTag: %s\n" % _tag()).encode())
        records.append(info + "/RECORD,,")
        zf.writestr(info + "/RECORD", "\n".join(records) + "\n")
    return os.path.basename(path)


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    build_dir = os.environ.get("MZK_BUILD_DIR")
    if build_dir:
        return _write_wheel(_build(os.path.abspath(build_dir)), wheel_directory, version)
    with tempfile.TemporaryDirectory(prefix="mzk-iconv-build-") as tmp:
        return _write_wheel(_build(tmp), wheel_directory, version)
