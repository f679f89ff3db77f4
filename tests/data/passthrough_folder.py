"""A folder that passes every call through to another, as a user-space file system, so that a
test can stop its process (SIGSTOP) and every call into it hangs, as on a network home whose
server went away. Usage: passthrough_folder.py BACKING MOUNTPOINT [TRAP] (runs in the foreground,
one call at a time; attributes are not cached, so a stopped folder hangs even a stat). While the
file TRAP exists, the first call on a path holding the name it holds removes it and stops the
folder's own process, so that a test can have the folder hang at one step of a longer action."""

import errno
import os
import signal
import sys

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    try:
        from fuse import FUSE, FuseOSError, Operations
    except ImportError:
        sys.stderr.write("python3-fusepy is not installed\n")
        sys.exit(3)


class Passthrough(Operations):
    def __init__(self, root, trap=None):
        self.root = root
        self.trap = trap

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def __call__(self, op, *args):
        if self.trap and args and isinstance(args[0], str) and os.path.exists(self.trap):
            with open(self.trap) as trap:
                name = trap.read()
            if name and name in args[0]:
                os.remove(self.trap)
                os.kill(os.getpid(), signal.SIGSTOP)
        try:
            return super().__call__(op, *args)
        except OSError as error:
            raise FuseOSError(error.errno or errno.EIO)

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        return os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        return os.chown(self._path(path), uid, gid)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size", "st_uid")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def rename(self, old, new):
        return os.rename(self._path(old), self._path(new))

    def unlink(self, path):
        return os.unlink(self._path(path))

    def mkdir(self, path, mode):
        return os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        return os.rmdir(self._path(path))

    def statfs(self, path):
        s = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                "f_frsize", "f_namemax")
        return {key: getattr(s, key) for key in keys}

    def utimens(self, path, times=None):
        return os.utime(self._path(path), times)

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_RDWR | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, length, offset, fh):
        return os.pread(fh, length, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return os.close(fh)

    def fsync(self, path, datasync, fh):
        return os.fsync(fh)

    def fsyncdir(self, path, datasync, fh):
        return 0


if __name__ == "__main__":
    trap = sys.argv[3] if len(sys.argv) > 3 else None
    FUSE(Passthrough(sys.argv[1], trap), sys.argv[2], foreground=True, nothreads=True, attr_timeout=0,
         entry_timeout=0, negative_timeout=0)
