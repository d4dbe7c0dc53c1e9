"""Finding and loading the library, error codes, progress callbacks."""
import ctypes
import ctypes.util
import os
import sys
import threading

from . import _capi

__all__ = ["KorvoError", "library", "library_path", "check", "check_float", "ProgressRelay"]

_NAME = "korvo.dll" if sys.platform == "win32" else "libkorvo.so"
_lock = threading.Lock()
_lib = None
_path = None


class KorvoError(RuntimeError):
    """A call into the library failed. `code` is the library's (negative) error
    code and `message` its text for that code."""

    def __init__(self, code, message, what=""):
        self.code = int(code)
        self.message = message
        self.what = what
        super().__init__("%s%s (%d)" % ("%s: " % what if what else "", message, self.code))

    def __reduce__(self):
        # Worker processes send errors back by pickling.
        return (KorvoError, (self.code, self.message, self.what))


def _candidates():
    env = os.environ.get("KORVO_LIBRARY")
    if env:
        yield env
        return  # an explicit choice is never silently replaced
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, _NAME)
    try:  # present when cmake --install placed the package
        from ._installed import LIBRARY
        yield os.path.normpath(os.path.join(here, LIBRARY))
    except ImportError:
        pass
    found = ctypes.util.find_library("korvo")
    yield found or _NAME


def library():
    """The loaded library with every export declared (loaded once per process)."""
    global _lib, _path
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is None:
            errors = []
            for path in _candidates():
                if os.sep in path and not os.path.exists(path):
                    errors.append("%s: no such file" % path)
                    continue
                try:
                    lib = _capi.load(path)
                except OSError as e:
                    errors.append(str(e))
                    continue
                _path = getattr(lib, "_name", path)
                _lib = lib
                break
            else:
                raise OSError("libkorvo not found (set KORVO_LIBRARY to the library file): " + "; ".join(errors))
    return _lib


def library_path():
    """Path of the library this process loaded."""
    library()
    return _path


def message(code):
    text = library().ErrorMsg(int(code))
    return text.decode("utf-8", "replace") if text else "Not defined"


def check(code, what=""):
    """Raises KorvoError for a negative result, else returns it."""
    if code < 0:
        raise KorvoError(code, message(code), what)
    return code


def check_float(value, what=""):
    """Exports with a floating result return the code as that number."""
    if value < 0:
        code = int(round(value))
        raise KorvoError(code, message(code), what)
    return value


class ProgressRelay:
    """Installs a progress callback for the duration of a `with` block.

    `progress` is a callable (percent, text) -> truthy-to-cancel, an object with
    `update`/`n`/`total` (a tqdm bar), True for a tqdm bar made here, or None.
    """

    def __init__(self, progress):
        self._target = progress
        self._bar = None
        self._own_bar = False
        self._cb = None

    def __enter__(self):
        p = self._target
        if p is None or p is False:
            return self
        if p is True:
            from tqdm import tqdm  # optional
            p = self._bar = tqdm(total=100, unit="%", leave=False)
            self._own_bar = True
        elif hasattr(p, "update") and hasattr(p, "n"):
            self._bar = p
        if self._bar is not None:
            bar = self._bar

            def call(percent, text):
                if percent >= 0:
                    if text:
                        bar.set_description_str(text, refresh=False)
                    bar.update(percent - bar.n)  # each operation starts again from 0
                return 0
        else:
            call = p

        def relay(percent, text, _user):
            try:
                return 1 if call(int(percent), text.decode("utf-8", "replace") if text else "") else 0
            except Exception:  # an exception must not cross the C frames
                return 1

        self._cb = _capi.KorvoProgressCallback(relay)
        library().SetProgressCallback(self._cb, None)
        return self

    def __exit__(self, *exc):
        if self._cb is not None:
            library().SetProgressCallback(_capi.KorvoProgressCallback(), None)
            self._cb = None
        if self._own_bar:
            self._bar.close()
        return False
