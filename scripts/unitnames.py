"""What a source declares at file scope and which names its lookups could
reach, read by libclang as the compiler reads it, for the checks of sources
compiled several to a unit (scripts/check-test-units, scripts/check-engine-units).

Each source is parsed once, alone, with the build's flags. Its own names are
the namespace-scope declarations first made in the source itself (functions,
templates, variables and constants, types, aliases, enumerators, using
declarations): a neighbour compiled after it in the same unit sees them. So
does it see what the project's headers the source includes declare, which a
neighbour that does not include them does not see alone. A neighbour's use of
a name is every identifier of its code that is neither a member access nor
resolved to a local or a member when it was parsed alone, nor qualified by a
namespace or class the name is not in: there a name of another file could be
found instead, or as well. Entities are told apart by their signatures
(libclang's USR), so an overload of a name the neighbour calls is another
entity; a use is safe only where each entity the earlier source shows under
its name is one the neighbour saw alone too. Where libclang shows no entity
for an identifier (a type named through a using declaration, a call in a
template), the use counts as reaching any such entity. A header's entity is
passed over only where it cannot be a candidate: a function taking another
number of arguments than the call gives, a name the use's namespaces and
using-directives cannot find (a call with arguments may find a function by
their types, so it stays), a variable or type hidden by the one the use found
in a namespace nearer to it, or a use that is itself a declaration (a clash
there fails the build rather than changing it). The standard headers
(cmake/StandardHeaders.h) and the library headers any source includes (the
standard library's, the test framework) are parsed into every source alike,
so their declarations are taken as seen by all. A source that does not parse
fails the check.
"""
import collections
import ctypes
import itertools
import json
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import tempfile

import clang.cindex as ci

# Declarations at namespace scope that put a name there.
NAMING = {
    ci.CursorKind.FUNCTION_DECL, ci.CursorKind.FUNCTION_TEMPLATE, ci.CursorKind.VAR_DECL,
    ci.CursorKind.STRUCT_DECL, ci.CursorKind.CLASS_DECL, ci.CursorKind.UNION_DECL,
    ci.CursorKind.ENUM_DECL, ci.CursorKind.CLASS_TEMPLATE, ci.CursorKind.TYPEDEF_DECL,
    ci.CursorKind.TYPE_ALIAS_DECL, ci.CursorKind.TYPE_ALIAS_TEMPLATE_DECL,
    ci.CursorKind.USING_DECLARATION, ci.CursorKind.NAMESPACE_ALIAS, ci.CursorKind.UNEXPOSED_DECL,
}
SCOPES = {ci.CursorKind.NAMESPACE, ci.CursorKind.LINKAGE_SPEC}
# Where a name a use resolved to was found before any namespace scope.
INNER = {
    ci.CursorKind.FUNCTION_DECL, ci.CursorKind.CXX_METHOD, ci.CursorKind.CONSTRUCTOR,
    ci.CursorKind.DESTRUCTOR, ci.CursorKind.CONVERSION_FUNCTION, ci.CursorKind.FUNCTION_TEMPLATE,
    ci.CursorKind.STRUCT_DECL, ci.CursorKind.CLASS_DECL, ci.CursorKind.UNION_DECL,
    ci.CursorKind.CLASS_TEMPLATE, ci.CursorKind.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,
    ci.CursorKind.LAMBDA_EXPR, ci.CursorKind.ENUM_DECL,
}


FUNCTIONS = {ci.CursorKind.FUNCTION_DECL, ci.CursorKind.FUNCTION_TEMPLATE, ci.CursorKind.CXX_METHOD,
             ci.CursorKind.USING_DECLARATION}

# A use of a name: how it was qualified, its line, the entities it found
# alone (by signature and by name), the namespaces of each and whether it is
# a function, the number of arguments when it names a call, whether it is
# the name of a declaration there rather than a lookup, and the namespaces
# it is written in.
Use = collections.namedtuple("Use", "qualifier line found scopes arguments declares inside")
# A header's declaration: its namespaces, the header, and for a function
# the numbers of arguments it takes (None: any).
Seen = collections.namedtuple("Seen", "namespaces header function arguments")


def arguments_taken(cursor):
    """(fewest, most) arguments a function declaration takes; None when not known."""
    if cursor.kind != ci.CursorKind.FUNCTION_DECL or cursor.type.kind != ci.TypeKind.FUNCTIONPROTO:
        return None
    parameters = list(cursor.get_arguments())
    defaulted = sum(1 for parameter in parameters if any(token.spelling == "=" for token in parameter.get_tokens()))
    most = None if cursor.type.is_function_variadic() else len(parameters)
    return (len(parameters) - defaulted, most)


class Source:
    """What one parsed source gives its neighbours and takes from them."""

    def __init__(self, path):
        self.path = path
        self.errors = []
        # name -> (namespaces, line, entities): its own names at namespace
        # scope, with the entities each names (None for one of the file's own,
        # which is no other file's entity).
        self.own = {}
        # name -> {entity: Seen}: what the project's headers it includes
        # declare at namespace scope.
        self.seen = {}
        self.uses = {}        # name -> [Use]
        self.macros = []      # macros it leaves defined
        self.namespaces = set()  # namespaces a using-directive of its opens
        self.visible = set()  # every namespace declared in what it parses, headers included


def top_level(tu):
    """The declarations at the unit's scope, the precompiled header's left
    out: those the parse itself made, but for the functions a template's use
    made (which the unit's scope does not hold)."""
    tops = []
    for top in tu.cursor.get_children():
        if top.lexical_parent is None or top.lexical_parent.kind != ci.CursorKind.TRANSLATION_UNIT:
            continue  # made from a template of a namespace
        if top.kind in FUNCTIONS:
            pattern = ci.conf.lib.clang_getSpecializedCursorTemplate(top)
            if pattern is not None and pattern.location == top.location:
                continue  # made from a template at the unit's scope
        tops.append(top)
    return tops


def children(scope):
    """A scope's declarations; a list: the unit's own (top_level())."""
    return scope if isinstance(scope, list) else scope.get_children()


def in_main(cursor, main):
    location = cursor.location
    return location.file is not None and location.file.name == main


def namespaces_of(cursor):
    """The named namespaces enclosing `cursor`, innermost last."""
    names, parent = [], cursor.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.kind == ci.CursorKind.NAMESPACE and parent.spelling:
            names.append(parent.spelling)
        parent = parent.semantic_parent
    return list(reversed(names))


def qualified(cursor):
    return "::".join(namespaces_of(cursor) + [cursor.spelling])


def specialisation(cursor):
    """An explicit specialisation of a template declared elsewhere."""
    return "<" in cursor.displayname and cursor.kind in (
        ci.CursorKind.STRUCT_DECL, ci.CursorKind.CLASS_DECL, ci.CursorKind.UNION_DECL)


def own_operator_is_safe(cursor, main):
    """An operator only a type of this source's own can select."""
    for argument in cursor.get_arguments():
        declared = argument.type.get_pointee() if argument.type.get_pointee().kind != ci.TypeKind.INVALID \
            else argument.type
        declaration = declared.get_canonical().get_declaration()
        if declaration.kind != ci.CursorKind.NO_DECL_FOUND and in_main(declaration, main):
            return True
    return False


INTERNAL = (ci.LinkageKind.INTERNAL, ci.LinkageKind.UNIQUE_EXTERNAL, ci.LinkageKind.NO_LINKAGE)


def entity_name(cursor):
    """The entity `cursor` declares, told apart by its signature (its USR; a
    using declaration: what it names, as spelled), or None for a file's own."""
    if cursor.kind == ci.CursorKind.USING_DECLARATION:
        spelled = "".join(token.spelling for token in cursor.get_tokens())
        spelled = spelled.removeprefix("using").removesuffix(";").removeprefix("::")
        return spelled or None
    if cursor.kind == ci.CursorKind.NAMESPACE_ALIAS:
        # namespace fs = std::filesystem: the same wherever it is said.
        spelled = "".join(token.spelling for token in cursor.get_tokens())
        return "alias " + spelled.removeprefix("namespace").removesuffix(";").replace("=::", "=")
    try:
        if cursor.linkage in INTERNAL and cursor.kind not in (
                ci.CursorKind.STRUCT_DECL, ci.CursorKind.CLASS_DECL, ci.CursorKind.UNION_DECL,
                ci.CursorKind.ENUM_DECL, ci.CursorKind.CLASS_TEMPLATE):
            return None
    except ValueError:
        return None
    parent = cursor.semantic_parent
    while parent is not None and parent.kind != ci.CursorKind.TRANSLATION_UNIT:
        if parent.kind == ci.CursorKind.NAMESPACE and not parent.spelling:
            return None  # an unnamed namespace: the file's own
        parent = parent.semantic_parent
    return cursor.get_usr() or qualified(cursor)


def add_own(source, name, namespaces, line, entity):
    """One more declaration of an own name: an overload is one more entity."""
    known = source.own.get(name)
    if known is None:
        source.own[name] = (namespaces, line, {entity})
    else:
        known[2].add(entity)


def collect_own(cursor, main, source, known):
    for child in children(cursor):
        if not in_main(child, main):
            continue
        if child.kind in SCOPES:
            collect_own(child, main, source, known)
        elif child.kind == ci.CursorKind.USING_DIRECTIVE:
            for ref in child.get_children():
                if ref.kind == ci.CursorKind.NAMESPACE_REF and ref.referenced is not None:
                    source.namespaces.add(qualified(ref.referenced))
        elif child.kind == ci.CursorKind.ENUM_DECL and child.type.kind == ci.TypeKind.INVALID:
            # `using enum E` (libclang shows it as an enum E without a type):
            # E's enumerators, not E, reach namespace scope. E is found
            # where the source names it; failing that, the whole is a clash.
            enums = [entity for found in known.values() for entity in found
                     if entity.kind == ci.CursorKind.ENUM_DECL and entity.spelling == child.spelling
                     and not in_main(entity, main)]
            constants = [constant for constant in (enums[0].get_definition() or enums[0]).get_children()
                         if constant.kind == ci.CursorKind.ENUM_CONSTANT_DECL] if enums else []
            for constant in constants:
                add_own(source, constant.spelling, namespaces_of(child), child.location.line, entity_name(constant))
            if not constants:
                add_own(source, "operator", [], child.location.line, None)
        elif child.kind in NAMING:
            name = child.spelling
            if not name or name == "main" or specialisation(child):
                continue
            canonical = child.canonical
            if child.kind not in (ci.CursorKind.USING_DECLARATION, ci.CursorKind.NAMESPACE_ALIAS) \
                    and canonical is not None and not in_main(canonical, main):
                continue  # declared by a header: the same entity for everyone
            if name.startswith("operator"):
                if own_operator_is_safe(child, main):
                    continue
                name = "operator"
            add_own(source, name, namespaces_of(child), child.location.line, entity_name(child))
            if child.kind == ci.CursorKind.ENUM_DECL and not child.is_scoped_enum():
                for constant in child.get_children():
                    if constant.kind == ci.CursorKind.ENUM_CONSTANT_DECL:
                        add_own(source, constant.spelling, namespaces_of(child), constant.location.line,
                                entity_name(constant))


def collect_namespaces(cursor, source, outer=""):
    for child in children(cursor):
        if child.kind == ci.CursorKind.NAMESPACE and child.spelling:
            name = outer + child.spelling
            source.visible.add(name)
            collect_namespaces(child, source, name + "::")
        elif child.kind == ci.CursorKind.LINKAGE_SPEC:
            collect_namespaces(child, source, outer)


def collect_seen(cursor, main, root, source):
    """The namespace-scope declarations of the project's headers the source
    includes (not the standard ones, which every source parses alike)."""
    for child in children(cursor):
        location = child.location
        if location.file is None or location.file.name == main:
            continue
        header = os.path.normpath(os.path.abspath(location.file.name))
        if not header.startswith(root):
            continue
        if child.kind in SCOPES:
            collect_seen(child, main, root, source)
            continue
        if child.kind not in NAMING or not child.spelling or specialisation(child):
            continue
        named = [child]
        if child.kind == ci.CursorKind.ENUM_DECL and not child.is_scoped_enum():
            named += [constant for constant in child.get_children()
                      if constant.kind == ci.CursorKind.ENUM_CONSTANT_DECL]
        for declared in named:
            name = "operator" if declared.spelling.startswith("operator") else declared.spelling
            entity = entity_name(declared) if declared.kind in (
                ci.CursorKind.USING_DECLARATION, ci.CursorKind.NAMESPACE_ALIAS) else None
            entity = entity or declared.get_usr() or qualified(declared)
            source.seen.setdefault(name, {}).setdefault(
                entity, Seen(namespaces_of(declared), os.path.relpath(header, root), declared.kind in FUNCTIONS,
                             arguments_taken(declared)))


def resolved_inside(referenced):
    """Whether the entity a use found is in a block or a class, before namespace scope."""
    parent = referenced.semantic_parent
    if referenced.kind in (ci.CursorKind.PARM_DECL, ci.CursorKind.TEMPLATE_TYPE_PARAMETER,
                           ci.CursorKind.TEMPLATE_NON_TYPE_PARAMETER, ci.CursorKind.TEMPLATE_TEMPLATE_PARAMETER,
                           ci.CursorKind.FIELD_DECL, ci.CursorKind.CXX_METHOD):
        return True
    if referenced.kind == ci.CursorKind.ENUM_CONSTANT_DECL and parent is not None:
        # An unscoped enumerator lives in its enum's scope.
        parent = parent.semantic_parent if not parent.is_scoped_enum() else parent
    return parent is not None and parent.kind in INNER


def written_at(location):
    """(line, column) where the code at `location` is written: in a macro's
    argument (a test's EXPECT_EQ), the argument, not the macro's name."""
    line, column, offset, handle = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_void_p()
    ci.conf.lib.clang_getFileLocation(location, ctypes.byref(handle), ctypes.byref(line), ctypes.byref(column),
                                      ctypes.byref(offset))
    return line.value, column.value


def references(tops, main, calls):
    """(line, column) -> the entities the cursors there name: what each
    identifier of the source found when it was parsed alone. `calls` takes
    (line, column) -> the number of arguments of a call named there."""
    table = {}
    known = {}  # file handle -> whether it is the source's

    def in_source(location):
        # By the file's handle, its name read once per file.
        handle = ci.c_object_p()
        ci.conf.lib.clang_getInstantiationLocation(location, ctypes.byref(handle), None, None, None)
        if not handle:
            return False
        key = ctypes.cast(handle, ctypes.c_void_p).value
        if key not in known:
            known[key] = ci.File(handle).name == main
        return known[key]

    def walk(cursor):
        for child in cursor.get_children():
            location = child.location
            if in_source(location):
                referenced = child.referenced
                place = written_at(location)
                if referenced is not None and referenced.kind != ci.CursorKind.NO_DECL_FOUND:
                    table.setdefault(place, []).append(referenced)
                if child.kind == ci.CursorKind.CALL_EXPR:
                    calls[place] = len(list(child.get_arguments()))
            walk(child)

    for top in tops:
        if in_main(top, main):
            referenced = top.referenced
            if referenced is not None:
                table.setdefault((top.location.line, top.location.column), []).append(referenced)
            walk(top)
    return table


def namespace_blocks(cursor, main, outer=()):
    """(namespaces, start, end) of each named namespace block of the source."""
    blocks = []
    for child in children(cursor):
        if child.kind not in SCOPES or not in_main(child, main):
            continue
        names = list(outer) + ([child.spelling] if child.kind == ci.CursorKind.NAMESPACE and child.spelling else [])
        extent = child.extent
        blocks.append((names, (extent.start.line, extent.start.column), (extent.end.line, extent.end.column)))
        blocks += namespace_blocks(child, main, names)
    return blocks


def arguments_at(spellings, index):
    """The number of arguments when the name at `index` is followed by a
    parenthesised list (a call, in a macro's body too), else None."""
    if index + 1 >= len(spellings) or spellings[index + 1] != "(":
        return None
    depth, count, empty = 0, 1, True
    for spelling in itertools.islice(spellings, index + 1, None):
        if spelling in ("(", "[", "{"):
            depth += 1
            if depth == 1:
                continue
        elif spelling in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                return 0 if empty else count
        elif spelling == "," and depth == 1:
            count += 1
        empty = False
    return None


def collect_uses(tu, tops, main, source, found_at, calls):
    with open(main, "rb") as stream:
        size = len(stream.read())
    handle = tu.get_file(main)
    extent = ci.SourceRange.from_locations(ci.SourceLocation.from_offset(tu, handle, 0),
                                           ci.SourceLocation.from_offset(tu, handle, size))
    tokens = list(tu.get_tokens(extent=extent))
    # Each read once from libclang: a token's spelling is asked for again by
    # the names after it.
    spellings = [token.spelling for token in tokens]
    identifier = [token.kind == ci.TokenKind.IDENTIFIER for token in tokens]
    blocks = namespace_blocks(tops, main)
    for index, token in enumerate(tokens):
        if not identifier[index]:
            continue
        name = spellings[index]
        before = spellings[index - 1] if index else ""
        if before == "#" and name in ("define", "undef") and index + 1 < len(tokens):
            macro = spellings[index + 1]
            if name == "define":
                if macro not in source.macros:
                    source.macros.append(macro)
            elif macro in source.macros:
                source.macros.remove(macro)
            continue
        if before in (".", "->") or (before == "~" and index > 1 and spellings[index - 2] == "::"):
            continue  # a member, or a destructor's name
        qualifier = None
        if before == "::":
            if index > 1 and identifier[index - 2]:
                qualifier = spellings[index - 2]
            elif index > 1 and spellings[index - 2] == ">":
                continue  # a member of a class template's specialisation
            else:
                qualifier = "::"
        location = token.location
        place = (location.line, location.column)
        named = [entity for entity in found_at.get(place, ()) if entity.spelling == name]
        if named and all(resolved_inside(entity) for entity in named):
            continue
        # By its signature, and by its name for what a using declaration names.
        found = {entity_name(entity) for entity in named} | {qualified(entity) for entity in named}
        found.discard(None)
        scopes = [(namespaces_of(entity), entity.kind in FUNCTIONS) for entity in named]
        arguments = arguments_at(spellings, index)
        if arguments is None:
            arguments = calls.get(place)
        declares = any(entity.location.file is not None and entity.location.file.name == main and
                       (entity.location.line, entity.location.column) == place
                       for entity in named)
        inside = max(([names for names, start, end in blocks if start <= place < end]), key=len, default=[])
        source.uses.setdefault(name, []).append(
            Use(qualifier, location.line, found, scopes, arguments, declares, inside))


def parse(job):
    path, main, flags, root, headers, precompiled = job
    source = Source(path)
    # The precompiled header's declarations are not walked (they are no
    # project header's, nor the source's); its namespaces are added whole.
    index = ci.Index.create(excludeDecls=True)
    try:
        # Incomplete: the end of the unit's work (instantiating the function
        # templates it used, defining vtables) is skipped; the walk reads
        # only what the source's own code names and declares.
        tu = index.parse(main, args=flags, options=ci.TranslationUnit.PARSE_INCOMPLETE)
    except ci.TranslationUnitLoadError as error:
        source.errors.append(f"{path}: cannot be parsed: {error}")
        return source
    for diagnostic in tu.diagnostics:
        if diagnostic.severity >= ci.Diagnostic.Error:
            source.errors.append(f"{path}: cannot be parsed: {diagnostic}")
    calls = {}
    tops = top_level(tu)
    found_at = references(tops, main, calls)
    collect_own(tops, main, source, found_at)
    collect_seen(tops, main, os.path.normpath(headers) + os.sep, source)
    collect_namespaces(tops, source)
    source.visible |= precompiled
    collect_uses(tu, tops, main, source, found_at, calls)
    return source


# The library headers a source includes, precompiled for every source: the
# C++ standard library's and the test framework's, never the project's.
LIBRARY_INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[ \t]*<([a-z_]+|gtest/gtest\.h)>", re.MULTILINE)


def library_includes(mains):
    found = set()
    for main in mains:
        with open(main, encoding="utf-8", errors="replace") as stream:
            found.update(LIBRARY_INCLUDE.findall(stream.read()))
    return sorted(found)


def read(root, paths, flags, standard=None, headers=None):
    """The Source of each of `paths` (relative to `root`), parsed on every core.

    `headers`: the folder whose headers are the project's (default `root`).

    `standard`, a header of standard includes, is precompiled once by
    clang++-14 (libclang's own version) where there is one, with the library
    headers the sources include: most of their parse.
    """
    mains = [os.path.join(root, path) for path in paths]
    flags = flags + ["-w"]  # only errors are read
    with tempfile.TemporaryDirectory() as scratch:
        compiler = shutil.which("clang++-14")
        included = ([f'#include "{standard}"'] if standard and os.path.exists(standard) else []) + \
            [f"#include <{name}>" for name in library_includes(mains)]
        namespaces = set()
        if included and compiler:
            source, header = os.path.join(scratch, "library.h"), os.path.join(scratch, "library.pch")
            with open(source, "w", encoding="utf-8") as stream:
                stream.write("\n".join(included) + "\n")
            subprocess.run([compiler] + flags + ["-x", "c++-header", source, "-o", header], check=True)
            flags = flags + ["-include-pch", header]
            holder = Source(None)
            collect_namespaces(ci.TranslationUnit.from_ast_file(header, ci.Index.create()).cursor, holder)
            namespaces = holder.visible
        jobs = [(path, main, flags, root, headers or root, namespaces) for path, main in zip(paths, mains)]
        with multiprocessing.Pool(min(len(jobs), len(os.sched_getaffinity(0))) or 1) as pool:
            return {source.path: source for source in pool.map(parse, jobs, chunksize=1)}


def build_flags(build, extra=()):
    """-I, -isystem, -D and -std flags the build gives its sources (compile_commands.json)."""
    flags = ["-x", "c++", "-std=c++20"]
    if build:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as stream:
            commands = json.load(stream)
        for command in commands:
            words = shlex.split(command["command"]) if "command" in command else command["arguments"]
            for position, word in enumerate(words):
                if word in ("-I", "-isystem", "-D") and position + 1 < len(words):
                    pair = [word, words[position + 1]]
                elif word.startswith(("-I", "-D", "-isystem")):
                    pair = [word]
                else:
                    continue
                if not any(flags[i:i + len(pair)] == pair for i in range(len(flags))):
                    flags += pair
    return flags + list(extra)


def reachable(qualifier, namespaces):
    """Whether a use so qualified can find a name declared in the namespaces."""
    return qualifier is None or (qualifier == "::" and not namespaces) or qualifier in namespaces


def may_change(seen, use, opened, visible):
    """Whether a header's declaration the user of a name did not see could
    change what the use finds in a unit (conservative where unsure).
    `opened`: the namespaces the user's using-directives open; `visible`:
    every namespace declared in what the user parses alone."""
    if use.declares:
        return False  # a declaration of its own looks nothing up; a clash there fails the build
    if seen.function and seen.arguments is not None and use.arguments is not None:
        fewest, most = seen.arguments
        if use.arguments < fewest or (most is not None and use.arguments > most):
            return False  # not a candidate for that call
    # Ordinary lookup finds it only from inside its namespace, or one a
    # using-directive opens; a call with arguments may find a function by
    # their types' namespaces too. Each of those namespaces holds a
    # declaration of the type, or of a base or template argument of it, that
    # the user needed to name the type alone: a namespace it never sees is
    # none of them (the standard's are taken as seen, parsed or not).
    namespace = seen.namespaces
    joined = "::".join(namespace)
    associable = not namespace or joined in visible or namespace[0].startswith(("std", "__"))
    if use.qualifier is None and namespace != use.inside[:len(namespace)] and joined not in opened \
            and not (seen.function and use.arguments != 0 and associable):
        return False
    if not use.scopes or (seen.function and any(function for _, function in use.scopes)):
        return True  # found nothing known, or an overload set that could grow
    # A variable or type is found first in the innermost scope that has the
    # name: the header's changes the result only from a namespace nested in
    # the one the use found its entity in. In the same one it would be a
    # redefinition, an error rather than a silent change.
    return any(len(namespace) > len(namespaces) and namespace[:len(namespaces)] == namespaces
               for namespaces, _ in use.scopes)


def clashes_between(first, second, headers=True, opened=()):
    """How what `first` shows could reach `second`'s lookups in one unit:
    (name, line of the use, None for an own name or the header declaring it).
    `headers`: whether the declarations of the headers `first` alone
    includes count too; `opened`: the namespaces any file that may share the
    unit opens with a using-directive, which reach `second` there too."""
    found = []
    if "operator" in first.own:
        found.append(("operator", first.own["operator"][1], None))
    for name, uses in sorted(second.uses.items()):
        # What the second source sees of the name alone.
        sees = set(second.seen.get(name, ()))
        sees |= second.own.get(name, (None, None, set()))[2]
        own = first.own.get(name)
        shown = first.seen.get(name, {}) if headers else {}
        for use in uses:
            known = sees | use.found
            if own is not None and (None in own[2] or not own[2] <= known) and reachable(use.qualifier, own[0]):
                found.append((name, use.line, None))
                break
            unseen = sorted((seen, entity) for entity, seen in shown.items() if entity not in known)
            hit = next((seen.header for seen, _ in unseen
                        if reachable(use.qualifier, seen.namespaces)
                        and may_change(seen, use, second.namespaces | set(opened), second.visible)),
                       None)
            if hit is not None:
                found.append((name, use.line, hit))
                break
    for macro in first.macros:
        if macro in second.uses:
            found.append((macro, second.uses[macro][0].line, None))
    return found
