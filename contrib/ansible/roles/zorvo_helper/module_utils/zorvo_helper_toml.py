# -*- coding: utf-8 -*-
"""TOML for the runtimes' files, read with the parser of the host's Python and edited as text.

The role changes other people's TOML files (containerd's config.toml, hosts.toml) by adding
or taking out a few lines, so that everything else stays byte for byte, comments included:
no TOML writer keeps a file's comments and layout. Every edit is then checked by parsing the
new text: the module compares the tree it gets with the tree it means to make, and changes
nothing when they differ.

Parsing needs tomllib (Python 3.11 and later) or tomli, its older twin; the host fails with a
clear message without either, before anything changes.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re
import traceback

TOML_IMPORT_ERROR = None
try:
    import tomllib as _toml
except ImportError:  # Python before 3.11
    try:
        import tomli as _toml
    except ImportError:
        _toml = None
        TOML_IMPORT_ERROR = traceback.format_exc()

HAS_PARSER = _toml is not None
# For Ansible's missing_required_lib: the library, and the package that brings it.
TOML_LIBRARY = "tomli (the package python3-tomli)"


class TomlError(Exception):
    pass


NO_PARSER = (
    "reading TOML needs Python 3.11 or later on the host, or the tomli package "
    "(Debian and Ubuntu: python3-tomli)"
)


def parse(text, name):
    """The tree of a TOML text; TomlError names the file and the parser's reason."""
    if _toml is None:
        raise TomlError(NO_PARSER)
    try:
        return _toml.loads(text)
    except Exception as error:  # tomllib.TOMLDecodeError, tomli's, a decode error
        raise TomlError("%s is not valid TOML: %s" % (name, error))


def quote(value):
    """A TOML basic string. JSON's escapes are TOML's and it escapes the controls up to U+001F;
    TOML forbids DEL (U+007F) too, which JSON leaves as it is."""
    return json.dumps(value, ensure_ascii=False).replace("\x7f", "\\u007f")


def string_array(values):
    return "[" + ", ".join(quote(v) for v in values) + "]"


def key_path(parts):
    """A dotted key, each part bare where TOML allows and quoted otherwise."""
    return ".".join(p if re.match(r"^[A-Za-z0-9_-]+$", p) else quote(p) for p in parts)


_HEADER = re.compile(r"^[ \t]*\[(\[?)(.*?)\]?\][ \t]*(?:#.*)?$")


def _split_key(text):
    """The parts of a dotted key as written in a header, or None when it cannot be read."""
    parts = []
    i, n = 0, len(text)
    while True:
        while i < n and text[i] in " \t":
            i += 1
        if i >= n:
            return None
        if text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            if j >= n:
                return None
            try:
                parts.append(json.loads(text[i:j + 1]))
            except ValueError:
                return None
            i = j + 1
        elif text[i] == "'":
            j = text.find("'", i + 1)
            if j < 0:
                return None
            parts.append(text[i + 1:j])
            i = j + 1
        else:
            m = re.match(r"[A-Za-z0-9_-]+", text[i:])
            if not m:
                return None
            parts.append(m.group(0))
            i += m.end()
        while i < n and text[i] in " \t":
            i += 1
        if i == n:
            return parts
        if text[i] != ".":
            return None
        i += 1


class Header(object):
    def __init__(self, index, parts, array):
        self.index = index  # its line's number, from 0
        self.parts = parts
        self.array = array


def headers(lines):
    """The table headers of the lines (each with its line end), as far as they can be read.
    A line inside a multi-line string may look like one; the check by parsing catches an
    edit made there."""
    found = []
    for index, line in enumerate(lines):
        m = _HEADER.match(line.rstrip("\r\n"))
        if not m:
            continue
        parts = _split_key(m.group(2))
        if parts is not None:
            found.append(Header(index, parts, bool(m.group(1))))
    return found


def section_end(lines, header, all_headers):
    """The line number after the last line of the header's table."""
    for other in all_headers:
        if other.index > header.index:
            return other.index
    return len(lines)


def find_table(lines, parts):
    """The header of the table named parts, or None."""
    all_headers = headers(lines)
    for header in all_headers:
        if not header.array and header.parts == list(parts):
            return header, all_headers
    return None, all_headers


def key_line(lines, start, end, key):
    """The number of the line in lines[start:end] that sets key (bare or quoted), or None."""
    pattern = re.compile(r"^[ \t]*(?:%s|\"%s\"|'%s')[ \t]*=" % ((re.escape(key),) * 3))
    for index in range(start, end):
        if pattern.match(lines[index]):
            return index
    return None


def indent_of_section(lines, start, end, default="  "):
    """The indentation of the section's first key line, for a line added to it."""
    for index in range(start, end):
        line = lines[index]
        if line.strip() and not line.lstrip().startswith("#"):
            return line[:len(line) - len(line.lstrip(" \t"))]
    return default


def newline_of(text):
    return "\r\n" if "\r\n" in text else "\n"


def without_empty_tables(tree):
    """The tree with tables that hold nothing taken out, at every depth: a table named by a
    header the role took out again is no difference."""
    if isinstance(tree, dict):
        cleaned = {}
        for key, value in tree.items():
            value = without_empty_tables(value)
            if isinstance(value, dict) and not value:
                continue
            cleaned[key] = value
        return cleaned
    if isinstance(tree, list):
        return [without_empty_tables(v) for v in tree]
    return tree


def lookup(tree, parts):
    for part in parts:
        if not isinstance(tree, dict):
            return None
        tree = tree.get(part)
    return tree
