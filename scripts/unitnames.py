"""What a source declares at file scope and which names its lookups could
reach, read by libclang as the compiler reads it, for the checks of sources
compiled several to a unit (scripts/check-test-units, scripts/check-engine-units).

Each source is parsed once, alone, with the build's flags. Its own names are
the namespace-scope declarations first made in the source itself (functions,
templates, variables and constants, types, aliases, enumerators, using
declarations): a neighbour compiled after it in the same unit sees them. A
neighbour's use of a name is every identifier of its code that is neither a
member access nor resolved to a local or a member when it was parsed alone,
nor qualified by a namespace or class the own name is not in: there a name of
another file could be found instead, or as well. Where libclang shows no
entity for an identifier (a type named through a using declaration, a call
in a template), the use counts as reaching any own name it spells. A source
that does not parse fails the check.
"""
import json
import multiprocessing
import os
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


class Source:
    """What one parsed source gives its neighbours and takes from them."""

    def __init__(self, path):
        self.path = path
        self.errors = []
        # name -> (namespaces, line, entity): its own names at namespace scope;
        # entity, the qualified name of what an external one names, is the
        # same entity wherever a neighbour's use found it too.
        self.own = {}
        self.uses = {}        # name -> [(qualifier or None or "::", line, entity found alone or None)]
        self.macros = []      # macros it leaves defined
        self.namespaces = set()  # namespaces a using-directive of its opens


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
    """The qualified name of the external entity `cursor` declares (a using
    declaration: of what it names, as spelled), or None for a file's own."""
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
    return qualified(cursor)


def collect_own(cursor, main, source, known):
    for child in cursor.get_children():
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
                source.own.setdefault(constant.spelling, (namespaces_of(child), child.location.line,
                                                          entity_name(constant)))
            if not constants:
                source.own.setdefault("operator", ([], child.location.line, None))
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
            source.own.setdefault(name, (namespaces_of(child), child.location.line, entity_name(child)))
            if child.kind == ci.CursorKind.ENUM_DECL and not child.is_scoped_enum():
                for constant in child.get_children():
                    if constant.kind == ci.CursorKind.ENUM_CONSTANT_DECL:
                        source.own.setdefault(constant.spelling,
                                              (namespaces_of(child), constant.location.line, entity_name(constant)))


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


def references(tu, main):
    """(line, column) -> the entities the cursors there name: what each
    identifier of the source found when it was parsed alone."""
    table = {}

    def walk(cursor):
        for child in cursor.get_children():
            location = child.location
            if location.file is not None and location.file.name == main:
                referenced = child.referenced
                if referenced is not None and referenced.kind != ci.CursorKind.NO_DECL_FOUND:
                    table.setdefault((location.line, location.column), []).append(referenced)
            walk(child)

    for top in tu.cursor.get_children():
        if in_main(top, main):
            referenced = top.referenced
            if referenced is not None:
                table.setdefault((top.location.line, top.location.column), []).append(referenced)
            walk(top)
    return table


def collect_uses(tu, main, source, found_at):
    with open(main, "rb") as stream:
        size = len(stream.read())
    handle = tu.get_file(main)
    extent = ci.SourceRange.from_locations(ci.SourceLocation.from_offset(tu, handle, 0),
                                           ci.SourceLocation.from_offset(tu, handle, size))
    tokens = list(tu.get_tokens(extent=extent))
    for index, token in enumerate(tokens):
        if token.kind != ci.TokenKind.IDENTIFIER:
            continue
        name = token.spelling
        before = tokens[index - 1].spelling if index else ""
        if before == "#" and name in ("define", "undef") and index + 1 < len(tokens):
            macro = tokens[index + 1].spelling
            if name == "define":
                if macro not in source.macros:
                    source.macros.append(macro)
            elif macro in source.macros:
                source.macros.remove(macro)
            continue
        if before in (".", "->") or (before == "~" and index > 1 and tokens[index - 2].spelling == "::"):
            continue  # a member, or a destructor's name
        qualifier = None
        if before == "::":
            earlier = tokens[index - 2] if index > 1 else None
            if earlier is not None and earlier.kind == ci.TokenKind.IDENTIFIER:
                qualifier = earlier.spelling
            elif earlier is not None and earlier.spelling == ">":
                continue  # a member of a class template's specialisation
            else:
                qualifier = "::"
        named = [entity for entity in found_at.get((token.location.line, token.location.column), ())
                 if entity.spelling == name]
        if named and all(resolved_inside(entity) for entity in named):
            continue
        found = {entity_name(entity) for entity in named}
        found = found.pop() if len(found) == 1 else None
        source.uses.setdefault(name, []).append((qualifier, token.location.line, found))


def parse(job):
    path, main, flags = job
    source = Source(path)
    index = ci.Index.create()
    try:
        tu = index.parse(main, args=flags)
    except ci.TranslationUnitLoadError as error:
        source.errors.append(f"{path}: cannot be parsed: {error}")
        return source
    for diagnostic in tu.diagnostics:
        if diagnostic.severity >= ci.Diagnostic.Error:
            source.errors.append(f"{path}: cannot be parsed: {diagnostic}")
    found_at = references(tu, main)
    collect_own(tu.cursor, main, source, found_at)
    collect_uses(tu, main, source, found_at)
    return source


def read(root, paths, flags, standard=None):
    """The Source of each of `paths` (relative to `root`), parsed on every core.

    `standard`, a header of standard includes, is precompiled once by
    clang++-14 (libclang's own version) where there is one: it halves the parse.
    """
    with tempfile.TemporaryDirectory() as scratch:
        compiler = shutil.which("clang++-14")
        if standard and os.path.exists(standard) and compiler:
            header = os.path.join(scratch, "standard.pch")
            subprocess.run([compiler] + flags + ["-x", "c++-header", standard, "-o", header], check=True)
            flags = flags + ["-include-pch", header]
        jobs = [(path, os.path.join(root, path), flags) for path in paths]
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


def clashes_between(first, second):
    """How `first`'s own names could reach `second`'s lookups in one unit."""
    found = []
    if "operator" in first.own:
        found.append(("operator", first.own["operator"][1]))
    for name, (namespaces, _, same) in sorted(first.own.items()):
        if name == "operator":
            continue
        if same is not None and second.own.get(name, (None, None, None))[2] == same:
            continue  # both declare the one entity: either finds it
        for qualifier, line, reached in second.uses.get(name, ()):
            if same is not None and reached == same:
                continue  # the same entity, however it is found
            if qualifier is None or (qualifier == "::" and not namespaces) or qualifier in namespaces:
                found.append((name, line))
                break
    for macro in first.macros:
        if macro in second.uses:
            found.append((macro, second.uses[macro][0][1]))
    return found
