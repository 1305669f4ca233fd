"""The mzk-iconv family's converters as Python codecs.

Importing the package registers a codec for each charset whose members it carries:

    import mzk_iconv
    text = open("notes.txt", encoding="mzk-euc-jis-2004").read()
    data = text.encode("mzk-iso-2022-jp-2004")

Errors follow Python's handlers. Two names of the family's own: "mzk-hex" writes what does
not convert as hex texts (IL--XX, NI--XX) and "mzk-unhex" turns such texts back into the
bytes that they name (strict otherwise).
"""
import codecs
import os

from . import _mzk

__all__ = ["codec_names"]

_HERE = os.path.dirname(os.path.abspath(__file__))
try:
    # Installed by cmake --install (or the Debian package): the members where they went.
    from ._members import DIRECTORY as _DIRECTORY
    _MEMBERS = os.path.normpath(os.path.join(_HERE, _DIRECTORY))
except ImportError:
    # Built, or installed with pip: the members in the package.
    _MEMBERS = os.path.join(_HERE, "members")
# The forms of Unicode between str and a member, in the order the extension takes them.
_FORMS = ("UTF-8", "UTF-16LE", "UTF-32LE")


def _find_charsets():
    """{normalised codec name: Charset} for every charset read into UTF-32LE and written
    from it by members that the package has."""
    try:
        files = set(os.listdir(_MEMBERS))
    except FileNotFoundError:
        files = set()

    def member(name):
        return os.path.join(_MEMBERS, name) if name in files else None

    found = {}
    for f in sorted(files):
        charset = f[:-len("_TO_UTF-32LE.so")] if f.endswith("_TO_UTF-32LE.so") else None
        if charset is None or "UTF-32LE_TO_%s.so" % charset not in files:
            continue
        name = "mzk-" + charset.lower().replace("_", "-")
        found[_normalise(name)] = (name, _mzk.Charset(
            name, tuple(member("%s_TO_%s.so" % (charset, form)) for form in _FORMS),
            tuple(member("%s_TO_%s.so" % (form, charset)) for form in _FORMS),
            charset.startswith("ISO-2022-")))
    return found


def _normalise(name):
    return name.lower().replace("-", "_").replace(" ", "_")


def _codec_info(name, charset):
    class IncrementalDecoder(codecs.IncrementalDecoder):
        """Holds only a character cut by the end of a piece; split anywhere, the pieces
        decode as the whole does."""

        def __init__(self, errors="strict"):
            super().__init__(errors)
            self._decoder = _mzk.Decoder(charset)

        def decode(self, input, final=False):
            return self._decoder.decode(input, final, self.errors)

        def reset(self):
            self._decoder.reset()

        def getstate(self):
            return self._decoder.getstate()

        def setstate(self, state):
            self._decoder.setstate(state)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        """Writes each piece out whole, a base at its end included (and, in a charset with
        shift states, returns to ASCII): io.TextIOWrapper never tells an encoder that the
        text has ended, so nothing may wait for the next piece. A base and its mark in two
        pieces are thus two codes, where in one piece they are the pair's one code."""

        def encode(self, input, final=False):
            return charset.encode(input, self.errors)[0]

    class StreamWriter(codecs.StreamWriter):
        def encode(self, input, errors="strict"):
            return charset.encode(input, errors)

    class StreamReader(codecs.StreamReader):
        def __init__(self, stream, errors="strict"):
            super().__init__(stream, errors)
            self._decoder = _mzk.Decoder(charset)

        def decode(self, input, errors="strict"):
            return self._decoder.decode(input, False, errors), len(input)

        def reset(self):
            super().reset()
            self._decoder.reset()

    return codecs.CodecInfo(
        name=name, encode=charset.encode, decode=charset.decode,
        incrementalencoder=IncrementalEncoder, incrementaldecoder=IncrementalDecoder,
        streamwriter=StreamWriter, streamreader=StreamReader)


_CHARSETS = _find_charsets()
_INFOS = {key: _codec_info(name, charset) for key, (name, charset) in _CHARSETS.items()}


def codec_names():
    """The names of the codecs that the package registered."""
    return sorted(info.name for info in _INFOS.values())


def _search(name):
    return _INFOS.get(_normalise(name))


def _family_only(exc):
    # The hex texts are the family's: the mzk codecs act on these names themselves, and
    # other codecs fail as under "strict".
    raise exc


codecs.register(_search)
for _name in ("mzk-hex", "mzk-unhex"):
    codecs.register_error(_name, _family_only)
