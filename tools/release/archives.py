"""Checksums, and the archives of a release: each lists its entries sorted
by name, owned by 0/0, with modes 0755 for folders and programs and 0644
for the rest, dated EPOCH, and gzip stores no name and no time: the same
files give the same bytes, whoever packs them, whatever their modes,
owners and times on disk."""

import datetime
import gzip
import hashlib
import io
import os
import shutil
import stat
import tarfile
import zipfile

from release.text import Refused

def digest(path, algorithm="sha256"):
    """The digest of the file at PATH, in hexadecimal."""
    reckoned = hashlib.new(algorithm)
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 16), b""):
            reckoned.update(block)
    return reckoned.hexdigest()


def sums(paths):
    """SHA256SUMS's lines for PATHS, as sha256sum writes them."""
    return "".join(f"{digest(path)}  {path}\n" for path in paths)


def entries(folder):
    """Every path under FOLDER, FOLDER itself first, named from FOLDER's
    parent, sorted by name, each with whether it is a folder and whether
    it is a program."""
    top = os.path.basename(os.path.normpath(folder))
    parent = os.path.dirname(os.path.normpath(folder))
    found = [(top, True, False)]
    for here, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(here, name)
            if os.path.islink(path) or not (os.path.isdir(path) or os.path.isfile(path)):
                raise Refused(f"{path} is neither a folder nor a plain file")
            program = os.path.isfile(path) and bool(os.stat(path).st_mode & stat.S_IXUSR)
            found.append((os.path.relpath(path, parent), os.path.isdir(path), program))
    return parent, sorted(found)


def mode(is_folder, is_program):
    """The mode an archive gives an entry."""
    return 0o755 if is_folder or is_program else 0o644


def write_gzip(data, archive):
    """DATA, gzipped at the highest level, with no name and no time."""
    with open(archive, "wb") as file:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=file, mtime=0) as packed:
            packed.write(data)


def write_tarball(folder, archive, epoch):
    """FOLDER, under its own name, as a ustar tarball, gzipped."""
    parent, found = entries(folder)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, is_folder, is_program in found:
            info = tarfile.TarInfo(name + ("/" if is_folder else ""))
            info.mtime, info.mode = int(epoch), mode(is_folder, is_program)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_folder:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                with open(os.path.join(parent, name), "rb") as file:
                    data = file.read()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    write_gzip(buffer.getvalue(), archive)


def write_zip(folder, archive, epoch):
    """FOLDER's files, under its own name, as a zip: no folder entries, no
    owners and no extra field, each file's time EPOCH as UTC gives it."""
    parent, found = entries(folder)
    when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).timetuple()[:6]
    with zipfile.ZipFile(archive, "w") as zip_file:
        for name, is_folder, is_program in found:
            if is_folder:
                continue
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | mode(False, is_program)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(parent, name), "rb") as file:
                zip_file.writestr(info, file.read(), compresslevel=9)


def unpack(archive, folder, strip=0):
    """The plain files and folders of the tar ARCHIVE into FOLDER, the first
    STRIP parts of each name left out; nothing else, and nothing outside."""
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            parts = [p for p in member.name.split("/") if p not in ("", ".")][strip:]
            if not parts or ".." in parts or not (member.isfile() or member.isdir()):
                continue
            path = os.path.join(folder, *parts)
            if member.isdir():
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            source = tar.extractfile(member)
            if source is None:
                continue
            with source, open(path, "wb") as target:
                shutil.copyfileobj(source, target)
            os.chmod(path, 0o755 if member.mode & 0o100 else 0o644)


def normalize(folder, epoch):
    """Modes 0755 for folders and programs, 0644 for the rest, and every
    time EPOCH, as dpkg-deb packs them."""
    for here, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(here, name)
            program = os.path.isdir(path) or os.stat(path).st_mode & stat.S_IXUSR
            os.chmod(path, 0o755 if program else 0o644)
            os.utime(path, (epoch, epoch))
    os.chmod(folder, 0o755)
    os.utime(folder, (epoch, epoch))
