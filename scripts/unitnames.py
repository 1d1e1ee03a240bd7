"""What a source declares at file scope, for the checks of sources compiled
several to a unit (scripts/check-test-units, scripts/check-engine-units).

Only declarations starting a line count: file-scope code is not indented.
"""
import re

TYPE = re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:(?:struct|class|enum(?:\s+class)?|union)\s+([A-Za-z_]\w*)\b(?!\s*;)"
                  r"|using\s+([A-Za-z_]\w*)\s*=)")
FUNCTION_OR_VARIABLE = re.compile(
    r"^(?!TEST|using\b|namespace\b|return\b|template\b|struct\b|class\b|enum\b|typedef\b)"
    r"(?:static\s+|inline\s+|constexpr\s+|const\s+|extern\s+)*[A-Za-z_][\w:<>,\s*&]*?[\s*&]([A-Za-z_]\w*)\s*([(=\[{;])")


def declaration(line):
    """(name, is_function) of a file-scope declaration starting `line`, or None."""
    if not line or line[0] in " \t}/#":
        return None
    match = TYPE.match(line)
    if match:
        return match.group(1) or match.group(2), False
    match = FUNCTION_OR_VARIABLE.match(line)
    if match and match.group(1) not in ("main", "operator"):
        return match.group(1), match.group(2) == "("
    return None


def declarations(text):
    """The names declared at file scope, and which of them are functions."""
    names, functions = set(), set()
    for line in text.splitlines():
        found = declaration(line)
        if found:
            names.add(found[0])
            if found[1]:
                functions.add(found[0])
    return names, functions


# Comments and string literals, where a name is no call.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', re.S)


def code(text):
    """`text` without its comments and string literals, for calls()."""
    return NOT_CODE.sub(" ", text)


def calls(code, name):
    """Whether `code` (see code()) calls `name` unqualified (no member, no namespace)."""
    return re.search(r"(?<![\w.>:~])" + re.escape(name) + r"\s*\(", code) is not None
