# SPDX-License-Identifier: MIT
"""The module's interface as editors and help() see it: the type stubs
(morvalen.pyi) name every public class, function and member the module
has, with the same argument names, and every one has its documentation."""

import ast
import inspect
import os
import pydoc

import morvalen
from conftest import ROOT

STUBS = os.path.join(ROOT, "python", "morvalen.pyi")


def stub_tree():
    with open(STUBS) as f:
        return ast.parse(f.read())


def public(name):
    return not name.startswith("_")


def stub_functions(body):
    """name -> argument names of the functions (and properties) in `body`."""
    found = {}
    for node in body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            names = [a.arg for a in arguments.posonlyargs + arguments.args + arguments.kwonlyargs]
            names = [n for n in names if n != "self"]
            # Of overloads, the one with every argument.
            if len(names) >= len(found.get(node.name) or []):
                found[node.name] = names
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            found[node.target.id] = None
    return found


def split_top_level(text):
    parts, depth, current = [], 0, ""
    for c in text:
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def runtime_arguments(function):
    """The argument names pybind11's signature line gives (without self)."""
    signature = function.__doc__.splitlines()[0]
    inside = signature[signature.index("(") + 1:signature.rindex(")")]
    names = [part.split(":")[0].split("=")[0].strip() for part in split_top_level(inside)]
    return [n for n in names if n not in ("self", "*")]


def test_the_stubs_name_what_the_module_has():
    tree = stub_tree()
    stub_classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef) and public(n.name)}
    functions = {name: args for name, args in stub_functions(tree.body).items() if public(name)}
    runtime = {name for name in dir(morvalen) if public(name)}
    assert runtime == set(stub_classes) | set(functions)
    for name, arguments in functions.items():
        if arguments is not None:
            assert runtime_arguments(getattr(morvalen, name)) == arguments, name

    for name, node in stub_classes.items():
        cls = getattr(morvalen, name)
        members = {m: a for m, a in stub_functions(node.body).items() if public(m)}
        expected = {m for m in vars(cls) if public(m)}
        if issubclass(cls, BaseException):
            # Python-made classes: what they add to their base.
            expected = {m for m in vars(cls) if public(m)} | {"format", "number", "description",
                                                              "problems"} & set(members)
        assert set(members) >= expected, (name, expected - set(members))
        for member, arguments in members.items():
            attribute = inspect.getattr_static(cls, member, None)
            if issubclass(cls, BaseException):
                continue
            assert attribute is not None, (name, member)
            if arguments is not None and not isinstance(attribute, property):
                assert runtime_arguments(getattr(cls, member)) == arguments, (name, member)


def test_every_public_name_is_documented():
    assert morvalen.__doc__ and "morvalen.open" in morvalen.__doc__
    for name in dir(morvalen):
        if not public(name) or name == "__version__":
            continue
        value = getattr(morvalen, name)
        assert value.__doc__ and value.__doc__.strip(), name
        if callable(value) and not inspect.isclass(value):
            assert len(value.__doc__.strip().splitlines()) > 1, name  # more than the signature
        if not inspect.isclass(value) or issubclass(value, BaseException):
            continue
        for member, attribute in vars(value).items():
            if not public(member):
                continue
            doc = attribute.__doc__ or ""
            if isinstance(attribute, property):
                assert doc.strip(), (name, member)
            else:
                assert len(doc.strip().splitlines()) > 1, (name, member)
    assert "Stores a new message" in pydoc.render_doc(morvalen.Area)
